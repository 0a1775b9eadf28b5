#pragma once
// Cuts a byte stream into content-defined chunks and names each chunk by the
// BLAKE2b-256 of its bytes. The publisher and the updater chunk with the same
// fixed parameters, so equal data gives equal chunks on both sides.
//
//   bytes, in pieces of any size ─► feed() ─► gear rolling hash from
//       min size on; cut where its top bits are zero (a stricter mask before
//       the average size, a looser one after it), or at the max size
//                                  └─► every byte also into the chunk's
//                                      BLAKE2b-256 ─► ChunkBoundary
//   end of the stream ─► finish() ─► the bytes since the last cut (if any)
//
// Where a cut falls depends only on the bytes since the previous cut, never
// on how the stream was split into pieces, so an insertion or an edit moves
// only the cuts near it. Nothing is buffered: memory is a few hundred bytes
// whatever the stream length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace chunking {
// Fixed: they are written into every chunk index, and a reader refuses an
// index made with others.
inline constexpr std::uint32_t kMinChunk = 16 * 1024;
inline constexpr std::uint32_t kAverageChunk = 64 * 1024;
inline constexpr std::uint32_t kMaxChunk = 256 * 1024;
// The gear table is drawn from this seed (splitmix64), never from a random
// source, so every build has the same table.
inline constexpr std::uint64_t kGearSeed = 0x51756f7276656c31ull;  // "Quorvel1"
// Bits of the hash that must be zero for a cut before and after the
// average size (normalised chunking, two levels either side of 16 bits).
inline constexpr int kStrictMaskBits = 18;
inline constexpr int kLooseMaskBits = 14;

// "gear min 16384 average 65536 max 262144 seed 51756f7276656c31 masks 18 14":
// the parameters as the index header writes them.
std::string parametersText();
}  // namespace chunking

// BLAKE2b-256 (crypto_generichash, no key) of a chunk's bytes.
using ChunkName = std::array<unsigned char, 32>;

// 64 lowercase hex digits.
std::string chunkNameHex(const ChunkName& name);
// Accepts exactly 64 lowercase hex digits.
std::optional<ChunkName> parseChunkName(std::string_view hex);

// The name of bytes held in memory (a fetched chunk, once inflated).
ChunkName chunkNameOf(const unsigned char* data, std::size_t length);

// The name of bytes that arrive in pieces (a chunk inflated as it arrives).
class ChunkHasher {
public:
    ChunkHasher();
    void add(const unsigned char* data, std::size_t length);
    // Ends the hash and starts a new one.
    ChunkName finish();

private:
    crypto_generichash_state state_{};
};

struct ChunkBoundary {
    std::uint64_t offset = 0;  // of the chunk's first byte in the stream
    std::uint32_t length = 0;  // kMinChunk..kMaxChunk, except a last chunk may be shorter
    ChunkName name{};
};

class ContentChunker {
public:
    ContentChunker();

    // Takes the next bytes of the stream and appends to done every chunk
    // they complete (done is not cleared).
    void feed(const unsigned char* data, std::size_t length, std::vector<ChunkBoundary>& done);

    // Ends the stream: appends the last chunk when bytes since the last cut
    // remain (an empty stream has no chunks), then starts over at offset 0.
    void finish(std::vector<ChunkBoundary>& done);

    // Bytes fed since construction or the last finish().
    std::uint64_t bytesFed() const { return streamOffset_ + chunkLength_; }

private:
    void cut(std::vector<ChunkBoundary>& done);

    std::uint64_t streamOffset_ = 0;  // where the current chunk starts
    std::uint32_t chunkLength_ = 0;   // bytes of the current chunk so far
    std::uint64_t hash_ = 0;          // gear hash since kMinChunk
    ChunkHasher hasher_;
};

// Chunks a whole local file, reading it in fixed pieces. Empty when the
// file does not open or a read fails.
std::optional<std::vector<ChunkBoundary>> chunkFile(const std::string& path);
