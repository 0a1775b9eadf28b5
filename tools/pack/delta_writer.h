#pragma once
// The deltas of one changed file: from each earlier version kept for it to
// the new version, written back to back into one file named by the SHA-256
// of its bytes, and the entry update.delta lists for them.
//
//   earlier versions (unpacked files) + new version (unpacked file)
//     ─► each distinct base that is not the new version ─► makeBinaryDelta
//     ─► kept when shorter than fetching the file whole
//     ─► frames back to back ─► FOLDER/<sha256 of them> ─► DeltaFile entry
//
// Everything is held in memory while one file's deltas are made: a base
// and the new version of up to binaryDelta::kMaxFileSize bytes each.

#include <cstdint>
#include <string>
#include <vector>

#include "format/delta_index.h"

namespace pack {

struct DeltaRequest {
    // The unpacked new version and the versions it may be rebuilt from,
    // newest first.
    std::string newPath;
    std::vector<std::string> basePaths;
    // A delta this long or longer saves nothing over the whole packed file.
    std::uint64_t usefulBelow = 0;
    int level = 0;
};

// Writes the delta file into folder (already there) and fills entry. True
// with entry.deltas empty when no delta is worth keeping (nothing is
// written then). False with error set (one line) when a file does not read,
// is beyond the size a delta spans, zstd fails or the write fails.
bool writeDeltaFile(const DeltaRequest& request, const std::string& folder, DeltaFile& entry, std::string& error);

// Writes frames (entry's deltas, back to back) as FOLDER/<their SHA-256>
// and sets entry.deltaFile. A file already there is kept when it holds
// these very bytes (the same deltas from an earlier run, or another file's
// worker), replaced otherwise.
bool writeDeltaFrames(const std::string& frames, const std::string& folder, DeltaFile& entry, std::string& error);

}  // namespace pack
