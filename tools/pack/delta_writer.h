#pragma once
// The deltas of one changed file: from each earlier version kept for it to
// the new version, staged back to back in one file, and the entry
// update.delta will list for them once the release's delta file places
// them (release_delta_file.h).
//
//   earlier versions (unpacked files) + new version (unpacked file)
//     ─► each distinct base that is not the new version ─► makeBinaryDelta
//     ─► kept when shorter than fetching the file whole
//     ─► frames back to back ─► the staged file ─► DeltaFile entry (offsets
//        in the staged file, no delta file named yet)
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

// Writes the frames as the new file stagedPath and fills entry. True with
// entry.deltas empty when no delta is worth keeping (nothing is written
// then). False with error set (one line) when a file does not read, is
// beyond the size a delta spans, zstd fails or the write fails.
bool stageFileDeltas(const DeltaRequest& request, const std::string& stagedPath, DeltaFile& entry,
                     std::string& error);

}  // namespace pack
