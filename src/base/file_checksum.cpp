#include "base/file_checksum.h"

#include <cstdio>
#include <memory>

#include <sodium.h>
#include <zlib.h>

#include "base/file_handle.h"
#include "base/file_open.h"
#include "base/hex_text.h"

namespace {

// Small enough to stay in the L2 cache between the read and the CRC.
constexpr std::size_t kChunkSize = 256 * 1024;

unsigned char* chunkBuffer() {
    // One buffer per thread, reused for every file: fresh memory is slow to
    // touch, and a pass checks thousands of files.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkSize]);
    return buffer.get();
}

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // zlib's crc32 takes a uInt length; feed it in pieces that fit.
    constexpr std::size_t kMaxPiece = 1u << 30;
    uLong value = crc;
    while (length > 0) {
        const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
        value = crc32(value, data, static_cast<uInt>(piece));
        data += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

// Feeds every chunk of the file to consume; false when the file does not
// open or a read fails.
template <typename Consume>
bool readInChunks(const std::string& path, Consume consume) {
    FileHandle file(openFile(path, "rb"));
    if (!file) {
        return false;
    }
    // Reads go straight into our chunk; a stdio buffer would only add a copy.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    unsigned char* buffer = chunkBuffer();
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, kChunkSize, file.get());
        consume(buffer, count);
        if (count < kChunkSize) {
            return std::ferror(file.get()) == 0;
        }
    }
}

std::string sha256Hex(crypto_hash_sha256_state& state) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hexText(digest, sizeof digest);
}

}  // namespace

bool readFileInPieces(const std::string& path,
                      const std::function<void(const unsigned char* data, std::size_t count)>& consume) {
    return readInChunks(path, consume);
}

std::optional<FileChecksum> checksumFile(const std::string& path) {
    FileChecksum result;
    const bool read = readInChunks(path, [&](const unsigned char* data, std::size_t count) {
        result.crc = crc32Update(result.crc, data, count);
        result.length += count;
    });
    if (!read) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> sha256File(const std::string& path) {
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const bool read = readInChunks(path, [&](const unsigned char* data, std::size_t count) {
        crypto_hash_sha256_update(&state, data, count);
    });
    if (!read) {
        return std::nullopt;
    }
    return sha256Hex(state);
}

std::string sha256Text(const std::string& bytes) {
    if (sodium_init() < 0) {
        return {};
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sha256Hex(state);
}
