// Arbitrary bytes as update.idx: the reader must never crash or grow
// without bound, and whatever it accepts must be exactly what the writer
// makes of the entries it read (the format has one spelling), each entry
// passing the checks an updater relies on.
//
// The input goes through a file because the reader takes a path; small
// limits let short inputs reach every limit's edge.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_handle.h"
#include "format/chunk_index.h"
#include "format/file_name_check.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

std::string scratchPath(const char* what) {
    return "/tmp/chunk_index_fuzzer." + std::to_string(getpid()) + "." + what;
}

std::string readAll(const std::string& path) {
    std::string bytes;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    require(file != nullptr, "rewritten index opens");
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = scratchPath("in");
    {
        FileHandle file(std::fopen(input.c_str(), "wb"));
        require(file != nullptr, "scratch file opens");
        require(std::fwrite(data, 1, size, file.get()) == size, "scratch file written");
        require(closeFile(file), "scratch file closed");
    }
    ChunkIndexLimits limits;
    limits.maxIndexBytes = 4096;
    limits.maxFiles = 4;
    limits.maxChunksPerFile = 6;
    limits.maxChunksTotal = 8;
    ChunkIndex index;
    std::string error;
    const bool accepted = readChunkIndex(input, limits, index, error);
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
        chunks += file.chunks.size();
    }
    require(index.files.size() <= limits.maxFiles && chunks <= limits.maxChunksTotal, "totals within the limits");
    const std::string output = scratchPath("out");
    require(writeChunkIndex(index, output, error), "an accepted index can be written");
    require(readAll(output) == std::string(reinterpret_cast<const char*>(data), size),
            "an accepted index is the writer's own spelling");
    return 0;
}
