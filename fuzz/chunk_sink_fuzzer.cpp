// Arbitrary bytes as the segment of one fixed chunk (its length, packed
// length and BLAKE2b-256 name): raw deflate data ending at a full flush,
// as the packer cuts it out of a file's stream. Fed to the chunk sink in
// pieces as a range answer would, the chunk is staged only when the bytes
// are a segment of its packed length that inflates alone to exactly its
// bytes and ends at a block boundary; anything else is refused and leaves
// no file behind.
//
//   input: [piece size - 1] [the stream]

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/stdio_file.h"
#include "chunks/chunk_sink.h"
#include "fuzz_support.h"

namespace {

struct FixedChunk {
    std::string bytes;
    std::string stream;
    IndexedChunk chunk;
};

// The bytes deflated raw and ended with a full flush, as the packer does.
std::string rawSegmentOf(const std::string& bytes) {
    z_stream z{};
    require(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
            "deflate starts");
    std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    require(deflate(&z, Z_FULL_FLUSH) == Z_OK && z.avail_in == 0, "the fixed chunk packs");
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

const FixedChunk& fixedChunk() {
    static const FixedChunk fixed = [] {
        FixedChunk made;
        for (int i = 0; i < 300; ++i) {
            made.bytes += "chunk line " + std::to_string(i * 104729 % 977) + "\n";
        }
        made.stream = rawSegmentOf(made.bytes);
        const std::size_t packed = made.stream.size();
        made.chunk.name = chunkNameOf(reinterpret_cast<const unsigned char*>(made.bytes.data()), made.bytes.size());
        made.chunk.length = static_cast<std::uint32_t>(made.bytes.size());
        made.chunk.packedLength = static_cast<std::uint32_t>(packed);
        return made;
    }();
    return fixed;
}

// True when segment inflates alone (raw) to exactly expected and, with a
// final empty block put after it, the stream ends with nothing left over:
// it ended at a block boundary, without a final block of its own.
bool inflatesTo(const std::string& segment, const std::string& expected) {
    const std::string stream =
        segment + std::string(reinterpret_cast<const char*>(chunkIndex::kFinalEmptyBlock),
                              sizeof chunkIndex::kFinalEmptyBlock);
    std::string out(expected.size() + 1, '\0');
    z_stream z{};
    require(inflateInit2(&z, -MAX_WBITS) == Z_OK, "zlib starts");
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
        // Another segment of the same bytes and packed length is as good.
        const bool own = stream.size() == fixed.chunk.packedLength && inflatesTo(stream, fixed.bytes);
        require(failure.empty() == own, "staged exactly when the bytes are a segment of the chunk");
        require(!refused || !failure.empty(), "refused bytes are never staged");
        if (own) {
            require(readBack(staged) == fixed.bytes, "the staged chunk holds its bytes");
        } else {
            require(!exists(staged), "nothing staged for a refused segment");
        }
    }
    require(!exists(staged + ".part"), "no part file left behind");
    std::remove(staged.c_str());
    return 0;
}
