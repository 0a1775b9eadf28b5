#pragma once
// What one pass runs with, built once, when the release is accepted:
//
//   site URL, built-in transfer limit, the entry point's options, the
//     verified statement (keyed build) ─► PassSettings: the statement, the
//     settings of the manifest's checks and those of the stale entries
//   ─► read by the line checks, the index readers and the entry run
//
// The indexes the entries may use are the pass's own; the settings point
// at them, and an index stays empty unless the pass uses it.

#include <string>
#include <vector>

#include "format/release_statement.h"
#include "pass/stale_entry.h"
#include "pass/verified_files.h"

struct PassSettings {
    // The verified statement of a keyed build: what else it covers. With
    // it, every file must match its SHA-256 (entries.requireHash).
    ReleaseStatement release;
    VerifiedFilesSettings checks;
    StaleEntrySettings entries;

    bool requireHash() const { return entries.requireHash; }
    const std::string& siteUrl() const { return entries.siteUrl; }
};
