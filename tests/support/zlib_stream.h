#pragma once

#include <cstdint>
#include <string>

// A zlib-format stream of bytes, as the update server delivers files.
std::string zlibCompress(const std::string& bytes, int level = 9);

std::uint32_t crcOf(const std::string& bytes);

// The CRC as the manifest writes it: its 32-bit pattern as a signed number.
std::string signedCrcText(std::uint32_t crc);

// Bytes that compress poorly, reproducibly.
std::string pseudoRandomBytes(std::size_t count, std::uint32_t seed);

// prefix followed by four bytes chosen so that the whole has the given
// CRC-32: what a forger can always do, since CRC-32 is linear.
std::string appendBytesForCrc(const std::string& prefix, std::uint32_t wantedCrc);
