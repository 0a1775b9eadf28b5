#pragma once
// Bytes and checksums as lowercase hex, the one spelling every file of the
// updater and the publisher uses (SHA-256 fields, chunk names, state file).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two lowercase hex digits per byte.
std::string hexText(const unsigned char* bytes, std::size_t count);

// A CRC-32 as exactly 8 lowercase hex digits.
std::string crcHexText(std::uint32_t crc);

// True for exactly digits lowercase hex digits (0-9, a-f), nothing else.
bool isLowerHex(std::string_view text, std::size_t digits);
