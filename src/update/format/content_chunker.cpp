// Bytes in ─► skip-hash the first kMinChunk of a chunk ─► gear hash each
// further byte ─► cut on a zero mask or at kMaxChunk ─► BLAKE2b-256 of the
// chunk's bytes ─► ChunkBoundary out. See content_chunker.h.
#include "format/content_chunker.h"

#include <algorithm>
#include <cstdio>

#include "base/checksum.h"
#include "base/text.h"

namespace {

constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = chunking::kGearSeed;
    for (std::uint64_t& value : table) {
        // splitmix64: a fixed, well-mixed sequence from one seed.
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// The top bits: each step shifts the hash left by one, so bit 63 depends on
// the last 64 bytes, the widest window the hash has.
constexpr std::uint64_t topBits(int count) { return ~0ull << (64 - count); }
constexpr std::uint64_t kStrictMask = topBits(chunking::kStrictMaskBits);
constexpr std::uint64_t kLooseMask = topBits(chunking::kLooseMaskBits);

}  // namespace

std::string chunking::parametersText() {
    char seed[17];
    std::snprintf(seed, sizeof seed, "%016llx", static_cast<unsigned long long>(kGearSeed));
    return "gear min " + std::to_string(kMinChunk) + " average " + std::to_string(kAverageChunk) + " max " +
           std::to_string(kMaxChunk) + " seed " + seed + " masks " + std::to_string(kStrictMaskBits) + " " +
           std::to_string(kLooseMaskBits);
}

std::string chunkNameHex(const ChunkName& name) {
    return hexText(name.data(), name.size());
}

std::optional<ChunkName> parseChunkName(std::string_view hex) {
    if (!isLowerHex(hex, sizeof(ChunkName) * 2)) {
        return std::nullopt;
    }
    ChunkName name{};
    std::size_t length = 0;
    if (sodium_hex2bin(name.data(), name.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != name.size()) {
        return std::nullopt;
    }
    return name;
}

ChunkName chunkNameOf(const unsigned char* data, std::size_t length) {
    ChunkHasher hasher;
    hasher.add(data, length);
    return hasher.finish();
}

ChunkHasher::ChunkHasher() {
    // BLAKE2b works before sodium_init (which only picks faster code for
    // this CPU), so a failed init is no reason to stop.
    if (sodium_init() < 0) {
        // Falls back to the portable implementation.
    }
    crypto_generichash_init(&state_, nullptr, 0, sizeof(ChunkName));
}

void ChunkHasher::add(const unsigned char* data, std::size_t length) {
    if (length > 0) {
        crypto_generichash_update(&state_, data, length);
    }
}

ChunkName ChunkHasher::finish() {
    ChunkName name{};
    crypto_generichash_final(&state_, name.data(), name.size());
    crypto_generichash_init(&state_, nullptr, 0, sizeof(ChunkName));
    return name;
}

ContentChunker::ContentChunker() = default;

void ContentChunker::feed(const unsigned char* data, std::size_t length, std::vector<ChunkBoundary>& done) {
    std::size_t pos = 0;
    while (pos < length) {
        if (chunkLength_ < chunking::kMinChunk) {
            // No cut can fall here, so these bytes are only named, not hashed.
            const std::size_t take = std::min<std::size_t>(length - pos, chunking::kMinChunk - chunkLength_);
            hasher_.add(data + pos, take);
            chunkLength_ += static_cast<std::uint32_t>(take);
            pos += take;
            continue;
        }
        const std::size_t start = pos;
        bool cutHere = false;
        std::uint64_t hash = hash_;
        std::uint32_t chunkLength = chunkLength_;
        while (pos < length) {
            hash = (hash << 1) + kGear[data[pos]];
            ++pos;
            ++chunkLength;
            const std::uint64_t mask = chunkLength <= chunking::kAverageChunk ? kStrictMask : kLooseMask;
            if ((hash & mask) == 0 || chunkLength == chunking::kMaxChunk) {
                cutHere = true;
                break;
            }
        }
        hasher_.add(data + start, pos - start);
        hash_ = hash;
        chunkLength_ = chunkLength;
        if (cutHere) {
            cut(done);
        }
    }
}

void ContentChunker::finish(std::vector<ChunkBoundary>& done) {
    if (chunkLength_ > 0) {
        cut(done);
    }
    streamOffset_ = 0;
}

void ContentChunker::cut(std::vector<ChunkBoundary>& done) {
    done.push_back(ChunkBoundary{streamOffset_, chunkLength_, hasher_.finish()});
    streamOffset_ += chunkLength_;
    chunkLength_ = 0;
    hash_ = 0;
}

std::optional<std::vector<ChunkBoundary>> chunkFile(const std::string& path) {
    ContentChunker chunker;
    std::vector<ChunkBoundary> chunks;
    if (!readFileInPieces(path, [&](const unsigned char* data, std::size_t count) {
            chunker.feed(data, count, chunks);
        })) {
        return std::nullopt;
    }
    chunker.finish(chunks);
    return chunks;
}
