#pragma once
// update.dat as the packer reads (the previous one) and writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/manifest.h"

namespace pack {

struct ManifestEntry {
    std::string name;
    std::int32_t packedSize = 0;
    std::int32_t unpackedSize = 0;
    std::uint32_t crc = 0;
    // SHA-256 of the unpacked file (64 lowercase hex digits), the fifth
    // field of a signed manifest; empty: four fields. Never read back from
    // a previous update.dat, so every signed run hashes what it lists.
    std::string sha256;
    // Both sizes in full, for a file whose packed or unpacked size is 4 GiB
    // or more (needsFullSizes): written as fields 6 and 7, the two above
    // then holding their low 32 bits.
    std::optional<TrueSizes> fullSizes;
};

using PreviousManifest = std::unordered_map<std::string, ManifestEntry>;

// The entries of an existing update.dat by name; empty when there is none.
// It only decides what may be reused, so lines that are not entries are
// skipped and, of repeated names, the first counts as for the updater.
PreviousManifest readPreviousManifest(const std::string& path);

// "name,packed,unpacked,crc\n" with the CRC as a signed decimal, or
// "name,packed,unpacked,crc,sha256\n" when the entry has a hash, and
// ",packed in full,unpacked in full" after the hash (or an empty fifth
// field) when its sizes need them.
std::string manifestLine(const ManifestEntry& entry);

// The lines of all entries, in the order given.
std::string manifestText(const std::vector<ManifestEntry>& entries);

}  // namespace pack
