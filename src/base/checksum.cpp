// Files read in pieces into one buffer per thread, each piece handed to the
// CRC-32 and SHA-256 as it comes. The CRC-32 is libdeflate's, which picks a
// carry-less multiply (PCLMUL) loop at run time when the processor has one:
// several times zlib's speed; the SHA-256 is the platform's (sha256.h).
#include "base/checksum.h"

#include <cstdio>
#include <memory>

#include <libdeflate.h>
#include "base/sha256.h"
#include "base/stdio_file.h"
#include "base/text.h"

namespace {

// Small enough to stay in the L2 cache between the read and the CRC.
constexpr std::size_t kChunkSize = 256 * 1024;

unsigned char* chunkBuffer() {
    // One buffer per thread, reused for every file: fresh memory is slow to
    // touch, and a pass checks thousands of files.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkSize]);
    return buffer.get();
}

// Feeds every chunk of an open stream, not yet read from, to consume;
// false when a read fails.
template <typename Consume>
bool readStreamInChunks(std::FILE* file, Consume consume) {
    // Reads go straight into our chunk; a stdio buffer would only add a copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    unsigned char* buffer = chunkBuffer();
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, kChunkSize, file);
        consume(buffer, count);
        if (count < kChunkSize) {
            return std::ferror(file) == 0;
        }
    }
}

// The same for a file by name; false also when it does not open.
template <typename Consume>
bool readInChunks(const std::string& path, Consume consume) {
    FileHandle file(openFile(path, "rb"));
    return file && readStreamInChunks(file.get(), consume);
}

// Empty when the platform's hash failed.
std::string sha256Hex(Sha256Stream& stream) {
    const std::optional<Sha256Digest> digest = stream.finish();
    return digest ? hexText(digest->data(), digest->size()) : std::string();
}

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return libdeflate_crc32(crc, data, length);
}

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

std::optional<FileChecksum> checksumOpenFile(std::FILE* file, bool withSha256) {
    FileChecksum result;
    std::optional<Sha256Stream> sha256;
    if (withSha256) {
        sha256.emplace();
    }
    const bool read = readStreamInChunks(file, [&](const unsigned char* data, std::size_t count) {
        result.crc = crc32Update(result.crc, data, count);
        result.length += count;
        if (sha256) {
            sha256->update(data, count);
        }
    });
    if (!read) {
        return std::nullopt;
    }
    if (sha256) {
        result.sha256 = sha256Hex(*sha256);
        if (result.sha256.empty()) {
            return std::nullopt;
        }
    }
    return result;
}

std::optional<std::string> sha256File(const std::string& path) {
    Sha256Stream sha256;
    const bool read = readInChunks(path, [&](const unsigned char* data, std::size_t count) {
        sha256.update(data, count);
    });
    if (!read) {
        return std::nullopt;
    }
    std::string hex = sha256Hex(sha256);
    if (hex.empty()) {
        return std::nullopt;
    }
    return hex;
}

std::string sha256Text(const std::string& bytes) {
    Sha256Stream sha256;
    sha256.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sha256Hex(sha256);
}

FileChecksum checksumOfBytes(const unsigned char* data, std::size_t count) {
    FileChecksum result;
    result.length = count;
    result.crc = crc32Update(0, data, count);
    Sha256Stream sha256;
    sha256.update(data, count);
    result.sha256 = sha256Hex(sha256);  // empty on failure: matches no listed hash
    return result;
}
