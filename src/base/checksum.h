#pragma once
// Checksums of bytes and of local files: the one CRC-32 (the zlib
// polynomial, starting value 0) every file and stream CRC of the updater and
// the publisher goes through, and SHA-256 beside it.
//
//   bytes in memory ─► crc32Update (carried piece to piece) ─► CRC-32
//   local file ─► fixed pieces through one buffer per thread ─► length,
//       CRC-32 and, when asked, SHA-256 (memory stays flat whatever the size)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// The CRC-32 of what crc covered followed by these length bytes.
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t length);

struct FileChecksum {
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    std::string sha256;  // lowercase hex, when asked for
};

// Empty when the file does not open or a read fails.
std::optional<FileChecksum> checksumFile(const std::string& path);

// The rest of an open stream not yet read from, with its SHA-256 in the
// same read when withSha256. Empty when a read fails.
std::optional<FileChecksum> checksumOpenFile(std::FILE* file, bool withSha256);

// SHA-256 of a local file as 64 lowercase hex digits; empty when the file
// does not open or a read fails.
std::optional<std::string> sha256File(const std::string& path);

// SHA-256 of bytes in memory, the same way.
std::string sha256Text(const std::string& bytes);
// Length, CRC-32 and SHA-256 of bytes in memory (a mapped file).
FileChecksum checksumOfBytes(const unsigned char* data, std::size_t count);
// Hands every piece of a local file, in order, to consume, reading in fixed
// pieces through one buffer per thread. False when the file does not open
// or a read fails.
bool readFileInPieces(const std::string& path,
                      const std::function<void(const unsigned char* data, std::size_t count)>& consume);
