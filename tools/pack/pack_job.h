#pragma once
// The parallel part of a run: every release file is checked against the
// previous update.dat and, when its packed copy is not current, compressed
// into the staging folder. Nothing outside the staging folder is touched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/chunk_index.h"
#include "pack/manifest_file.h"
#include "pack/release_scan.h"

namespace pack {

class ChunkLists;
class ProgressMeter;

struct PackSettings {
    int level = 9;
    unsigned jobs = 1;
    // Compress every file even when its packed copy is current.
    bool force = false;
    // Give every entry the SHA-256 of its source, read in the same pass.
    bool hash = false;
    // Files of at least this many bytes are also cut into chunks, their
    // stream fully flushed at each chunk's end, in the same read; 0 or no
    // chunk lists: none are.
    std::uint64_t chunkMinFile = 0;
    const ChunkLists* chunkLists = nullptr;
};

struct PackedFile {
    ManifestEntry entry;
    // Where the new packed copy waits; empty when the copy in OUT_DIR is
    // still current and stays as it is.
    std::string stagedPath;
    // The file's entry in update.idx, for files cut into chunks.
    std::optional<ChunkedFile> chunked;
};

struct PackResult {
    std::vector<PackedFile> files;  // in the order of the release files
    // "name: cause" for every file that failed; the run must then not commit.
    std::vector<std::string> errors;
};

// The copy in OUT_DIR is current when the previous update.dat lists the name
// with the source's length and CRC-32 and the packed file there is a regular
// file of the listed packed length.
PackResult packFiles(const std::vector<ReleaseFile>& files, const PreviousManifest& previous,
                     const std::string& outDir, const std::string& stagingDir, const PackSettings& settings,
                     ProgressMeter& progress);

}  // namespace pack
