#pragma once
// One stale manifest entry as the pass fetches it, and the settings the
// pass runs its stale entries with (shared by the whole-file, the chunked
// and the delta paths):
//
//   manifest line ─► StaleEntry (fields, URL, listed sizes in full and CRC)
//   pass settings (pass_settings.h) ─► StaleEntrySettings ─► every path

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/manifest.h"
#include "install/install_listener.h"
#include "pass/kept_chunk_lists.h"

struct StaleEntry {
    ManifestFields fields;  // as listed: name, packed, unpacked, CRC[, SHA-256]
    std::string url;
    // The low 32 bits the fields give (what names its staging files).
    std::uint32_t listedPacked = 0;
    std::uint32_t listedUnpacked = 0;
    std::uint32_t listedCrc = 0;
    // The sizes in full (trueSizesOf): every path holds the file to these.
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    // The name was listed before: checked once the earlier entries are
    // installed, and fetched only if still stale then.
    bool checkWhenStarted = false;

    const std::string& name() const { return fields[0]; }

    // An index lists this size for the file (listsUnpackedSize).
    bool listsSize(std::uint64_t size) const { return listsUnpackedSize(fields, size); }
};

// The stale entries an index (keyed by name) lists, each with its position
// and its listing. A name listed more than once is handled line after line,
// so never by chunks or by delta: it is left out.
template <typename Listing>
std::vector<std::pair<std::size_t, const Listing*>> listedOnce(const std::vector<StaleEntry>& entries,
                                                               const std::map<std::string, Listing>& files) {
    std::set<std::string> repeated;
    for (const StaleEntry& entry : entries) {
        if (entry.checkWhenStarted) {
            repeated.insert(entry.name());
        }
    }
    std::vector<std::pair<std::size_t, const Listing*>> listed;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto found = files.find(entries[at].name());
        if (found != files.end() && repeated.count(entries[at].name()) == 0) {
            listed.emplace_back(at, &found->second);
        }
    }
    return listed;
}

struct ChunkIndex;
struct DeltaIndex;

// How the pass fetches its stale entries.
struct StaleEntrySettings {
    int maxInFlight = 1;
    // The manifest was verified: every file must match its SHA-256.
    bool requireHash = false;
    // Told of every install batch, by the batch (may be null).
    InstallListener* listener = nullptr;
    // The update directory's chunk index, when it may be used: the stale
    // files it lists are fetched by the chunks they lack (chunked_entries.h).
    const ChunkIndex* chunkIndex = nullptr;
    // The update directory's delta index, when it may be used: a stale file
    // whose installed copy is one of its bases is rebuilt by that delta
    // when that is the fewest bytes (delta_entries.h).
    const DeltaIndex* deltaIndex = nullptr;
    // Before the checks end: the directory may list deltas (a keyed build:
    // its statement covers a delta index), so entries that may go by delta
    // are not started early.
    bool deltasMayBeListed = false;
    std::string siteUrl;  // the update directory
    // Another mirror takes over what is left if this one becomes
    // unavailable: the stop is told by the pass, not by the run.
    bool mirrorTakesOver = false;
    // Installed files outside the manifest whose chunks may be reused (may
    // be null).
    const std::vector<std::string>* extraChunkSources = nullptr;
    // The chunk lists kept from earlier passes, and what the check read of
    // the stale copies: a stale copy a kept list describes is not cut into
    // chunks again (kept_chunk_lists.h). Either may be null.
    const ChunkIndex* keptChunkLists = nullptr;
    const ReadCopies* staleCopies = nullptr;
};
