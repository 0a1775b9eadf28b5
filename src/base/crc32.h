#pragma once
// CRC-32 (the zlib polynomial, starting value 0) of bytes in memory, carried
// over from one piece to the next. Every file and stream CRC goes through
// here, so the whole program uses the one fastest implementation.

#include <cstddef>
#include <cstdint>

// The CRC-32 of what crc covered followed by these length bytes.
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t length);
