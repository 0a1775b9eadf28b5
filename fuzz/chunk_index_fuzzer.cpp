// Arbitrary bytes as update.idx: the reader must never crash or grow
// without bound, and whatever it accepts must be exactly what the writer
// makes of the entries it read (the format has one spelling), each entry
// passing the checks an updater relies on.
//
// Both the reading and the writing happen in memory. Through a file, every
// input truncated the same file and wrote it again, and ext4 pushes such a
// file to disk as it closes (its guard for programs that replace a file by
// truncating it): about 1 ms a time, a hundred times the parsing. Small
// limits let short inputs reach every limit's edge.

#include <cstdint>
#include <string>
#include <string_view>

#include "format/chunk_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ChunkIndexLimits limits;
    limits.maxIndexBytes = 4096;
    limits.maxFiles = 4;
    limits.maxChunksPerFile = 6;
    limits.maxChunksTotal = 8;
    ChunkIndex index;
    std::string error;
    const bool accepted = parseChunkIndex(input, limits, index, error);
    if (!accepted) {
        require(index.files.empty(), "a refused index leaves nothing");
        require(!error.empty(), "a refusal says why");
        return 0;
    }
    std::size_t chunks = 0;
    for (const auto& [name, file] : index.files) {
        std::string problem;
        require(isSafeFileName(name), "accepted names are safe");
        require(checkChunkedFile(file, problem), "accepted entries pass the entry check");
        require(file.chunks.size() <= limits.maxChunksPerFile, "chunks per file within the limit");
        requireSizeHeldToListing(name, file.size);
        chunks += file.chunks.size();
    }
    require(index.files.size() <= limits.maxFiles && chunks <= limits.maxChunksTotal, "totals within the limits");
    std::string output;
    require(formatChunkIndex(index, output, error), "an accepted index can be written");
    require(output == input, "an accepted index is the writer's own spelling");
    return 0;
}
