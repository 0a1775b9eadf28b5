#pragma once
// The chunk lists of a run: what the previous update.idx said about files
// whose packed copy stays, and the chunked files of this run for the new
// one. Chunks live inside the packed files, so there is nothing else to keep:
//
//   previous update.idx ─► ChunkLists::open ─► reusable(name, size, CRC,
//       packed size): the old entry when the packed copy stays as it was
//   packed files of this run ─► chunkIndexOf ─► update.idx (commit)
//   --prune ─► removeLegacyChunkStore: the separate store of earlier
//       versions (update.chunks/), which no index names any more

#include <cstdint>
#include <string>
#include <vector>

#include "format/chunk_index.h"
#include "pack/pack_job.h"

namespace pack {

class ChunkLists {
public:
    explicit ChunkLists(std::string outDir);

    // Reads the previous update.idx, if any; a missing one, one of another
    // version or one that does not read only means nothing is reused.
    void open();

    // The previous index's entry for a file of this name, size and CRC-32
    // whose packed copy of packedSize bytes stays in place, when its
    // segments fit inside that copy; nullptr when the file must be packed
    // again to be cut.
    const ChunkedFile* reusable(const std::string& name, std::uint64_t size, std::uint32_t crc,
                                std::uint64_t packedSize) const;

private:
    std::string outDir_;
    ChunkIndex previous_;
};

// update.idx for a run: the chunk lists of the files that have one.
ChunkIndex chunkIndexOf(const std::vector<PackedFile>& files);

// Deletes the chunk files of the separate store earlier versions wrote
// (update.chunks/<2 hex>/<64 hex>) and the folders that leaves empty;
// nothing but chunk-named files in their two-hex folders is ever deleted.
// Returns how many went; failures go to errors.
std::size_t removeLegacyChunkStore(const std::string& outDir, std::vector<std::string>& errors);

}  // namespace pack
