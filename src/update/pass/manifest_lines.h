#pragma once
// The lines of the fetched update.dat, checked on the checking thread:
//
//   each line ─► fields, name check, the hash a keyed pass requires
//     ─► the entry check (verified_files.h) ─► current, or a stale entry
//        (told to the check feed at once, for the early fetches)
//   every line ─► the names listed (for dropped files), how much it can no
//     longer stage
//
// A name listed again is checked again only once its earlier entries are
// done, as if one line were handled after the other. The lines read before
// a read error are still acted on. A manifest of more than
// kMaxManifestEntries entries is refused whole, before any line is checked,
// with one log line; a line whose sizes in full disagree with its 32-bit
// fields is no entry.

#include <cstddef>
#include <vector>

#include "install/dropped_files.h"
#include "pass/early_fetches.h"
#include "pass/pass_settings.h"
#include "pass/stale_entry.h"
#include "pass/verified_files.h"

struct CheckedLines {
    bool read = false;  // false: the manifest could not be read at all
    std::vector<StaleEntry> stale;  // in manifest order
    ListedNames listed;
    bool anyCurrent = false;
};

// Every line checked, the feed finished whatever happens; wanted: how many
// stale entries the feed hands over for early fetches.
CheckedLines checkManifestLines(const PassSettings& settings, VerifiedFiles& verified, CheckFeed& feed,
                                std::size_t wanted);
