// Arbitrary bytes as the zlib stream of one fixed chunk (its length, packed
// length and BLAKE2b-256 name), fed to the chunk sink in pieces as a
// transfer would. The chunk is staged only when the bytes are exactly its
// own stream, and then holds exactly its bytes; anything else is refused
// and leaves no file behind.
//
//   input: [piece size - 1] [the stream]

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/file_handle.h"
#include "chunks/chunk_sink.h"
#include "fuzz_support.h"

namespace {

struct FixedChunk {
    std::string bytes;
    std::string stream;
    IndexedChunk chunk;
};

const FixedChunk& fixedChunk() {
    static const FixedChunk fixed = [] {
        FixedChunk made;
        for (int i = 0; i < 300; ++i) {
            made.bytes += "chunk line " + std::to_string(i * 104729 % 977) + "\n";
        }
        uLongf packed = compressBound(made.bytes.size());
        std::vector<Bytef> buffer(packed);
        require(compress(buffer.data(), &packed, reinterpret_cast<const Bytef*>(made.bytes.data()),
                         made.bytes.size()) == Z_OK,
                "the fixed chunk packs");
        made.stream.assign(reinterpret_cast<const char*>(buffer.data()), packed);
        made.chunk.name = chunkNameOf(reinterpret_cast<const unsigned char*>(made.bytes.data()), made.bytes.size());
        made.chunk.length = static_cast<std::uint32_t>(made.bytes.size());
        made.chunk.packedLength = static_cast<std::uint32_t>(packed);
        return made;
    }();
    return fixed;
}

// Inflates stream whole; true when it is one zlib stream, nothing after it,
// inflating to exactly expected.
bool inflatesTo(const std::string& stream, const std::string& expected) {
    std::string out(expected.size() + 1, '\0');
    z_stream z{};
    require(inflateInit(&z) == Z_OK, "zlib starts");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected.size();
    inflateEnd(&z);
    return whole && out.compare(0, expected.size(), expected) == 0;
}

std::string readBack(const std::string& path) {
    std::string bytes;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return bytes;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, count);
    }
    return bytes;
}

bool exists(const std::string& path) { return FileHandle(std::fopen(path.c_str(), "rb")) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const FixedChunk& fixed = fixedChunk();
    const std::size_t piece = data[0] + 1u;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const std::string staged = scratchPath("chunk");

    bool refused = false;
    {
        ChunkSink sink(staged, fixed.chunk);
        if (!sink.begin(0)) {
            refused = true;
        }
        for (std::size_t at = 0; !refused && at < stream.size(); at += piece) {
            const std::size_t length = std::min(piece, stream.size() - at);
            refused = !sink.write(reinterpret_cast<const unsigned char*>(stream.data()) + at, length);
        }
        const std::string failure = sink.finish();
        // Another stream of the same bytes is not the one listed.
        const bool own = stream.size() == fixed.chunk.packedLength && inflatesTo(stream, fixed.bytes);
        require(failure.empty() == own, "staged exactly when the bytes are the chunk's own stream");
        require(!refused || !failure.empty(), "refused bytes are never staged");
        if (own) {
            require(readBack(staged) == fixed.bytes, "the staged chunk holds its bytes");
        } else {
            require(!exists(staged), "nothing staged for a refused stream");
        }
    }
    require(!exists(staged + ".part"), "no part file left behind");
    std::remove(staged.c_str());
    return 0;
}
