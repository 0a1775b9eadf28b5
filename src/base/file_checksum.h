#pragma once
// Length and CRC-32 of a local file, read in fixed chunks so memory stays
// flat whatever the file size.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "base/crc32.h"  // the CRC every checksum here takes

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
