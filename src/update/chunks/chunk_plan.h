#pragma once
// Which chunks of the stale files the index lists are already on this
// machine, and where; the rest are fetched:
//
//   index entries of the stale files ─► the chunk names they need
//     ─► chunks an earlier run staged (.quorvel/<64 hex>.chunk)
//     ─► installed files the index describes (their entries, not read),
//        and stale copies a list kept from an earlier index describes
//     ─► the installed copies of the stale files, chunked by reading
//     ─► per file: each chunk from (file, offset), staged, or to fetch
//
// Only the names some stale file needs are remembered, so memory follows
// the index, not the installation. Nothing found here is trusted: a local
// chunk is hashed again as it is copied, and fetched if it changed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format/chunk_index.h"
#include "format/content_chunker.h"

struct ChunkNameHash {
    std::size_t operator()(const ChunkName& name) const {
        std::size_t value = 0;
        std::memcpy(&value, name.data(), sizeof value);
        return value;
    }
};

struct ChunkOrigin {
    enum class Kind : std::uint8_t { Fetch, Staged, Installed };
    Kind kind = Kind::Fetch;
    std::uint32_t source = 0;  // Installed: index into ChunkPlans::sources
    std::uint64_t offset = 0;  // Installed: where the chunk starts in that file
};

struct PlannedChunk {
    IndexedChunk chunk;
    ChunkOrigin origin;
};

// One stale file the index lists, to be chunked.
struct ChunkTarget {
    std::size_t entry = 0;  // the caller's tag (its stale entry)
    std::string name;       // installed path
    const ChunkedFile* file = nullptr;
};

struct LocalChunkSearch {
    std::string stagingFolder;
    std::vector<ChunkTarget> targets;
    // Installed files taken to hold what their index entries say (files
    // the manifest pass found current, or stale copies a kept list
    // describes): used without being read.
    std::vector<std::pair<std::string, const ChunkedFile*>> describedFiles;
    // More installed files to chunk by reading (e.g. files the manifest
    // no longer lists, which is how a rename looks).
    std::vector<std::string> extraFiles;
};

struct ChunkPlan {
    std::size_t entry = 0;
    std::vector<PlannedChunk> chunks;  // in file order
    // Packed bytes of the distinct chunks to fetch.
    std::uint64_t fetchBytes = 0;
    // The installed files it copies from (indices into ChunkPlans::sources).
    std::vector<std::uint32_t> sources;
};

struct ChunkPlans {
    std::vector<std::string> sources;  // installed file paths
    std::vector<ChunkPlan> plans;      // one per target, in the same order
    // "FOLDER: why" when the staging folder could not be read whole (what
    // was not reached is fetched); empty otherwise.
    std::string unreadFolder;
};

ChunkPlans planChunks(const LocalChunkSearch& search);

// Where a fetched chunk's inflated bytes are kept until the pass installs
// what needs them: "<folder>/<64 hex>.chunk".
std::string stagedChunkPath(const std::string& folder, const ChunkName& name);
