#pragma once
// Fetches, verifies and installs the stale entries of a manifest, many at a
// time:
//
//   stale entries (manifest order) ─► up to N in flight on the engine
//     each: staging (resume offset) ─► entry sink (inflate, size cap, CRC)
//     failed: retry policy ─► again from where the bytes stopped, or logged
//     verified ─► install batch ─► flush, rename, flush folders
//
// With one transfer in flight the requests go out in manifest order.

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/transfer_engine.h"
#include "update/manifest.h"
#include "update/staging_area.h"

struct StaleEntry {
    ManifestFields fields;  // as listed: name, packed, unpacked, CRC[, SHA-256]
    std::string url;
    std::uint32_t listedPacked = 0;
    std::uint32_t listedUnpacked = 0;
    std::uint32_t listedCrc = 0;
    // The name was listed before: checked once the earlier entries are
    // installed, and fetched only if still stale then.
    bool checkWhenStarted = false;

    const std::string& name() const { return fields[0]; }
};

// A file as installed: the length and CRC-32 of the bytes put in place.
struct InstalledEntry {
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// Told of every batch: the files about to be renamed into place, then the
// ones that were (in the same order).
class InstallListener {
public:
    virtual void aboutToInstall(const std::vector<InstalledEntry>& files) = 0;
    virtual void installed(const std::vector<InstalledEntry>& files) = 0;

protected:
    ~InstallListener() = default;
};
struct ChunkIndex;

struct StaleEntryPass {
    int maxInFlight = 1;
    // The manifest was verified: every file must match its SHA-256.
    bool requireHash = false;
    InstallListener* listener = nullptr;
    // The update directory's chunk index, when it may be used: the stale
    // files it lists are fetched by the chunks they lack (chunked_entries.h).
    const ChunkIndex* chunkIndex = nullptr;
    std::string siteUrl;  // where the chunk store lies
    // Installed files outside the manifest whose chunks may be reused.
    std::vector<std::string> extraChunkSources;
};

void updateStaleEntries(TransferEngine& engine, const std::vector<StaleEntry>& entries,
                        StagingArea& staging, const StaleEntryPass& pass);
