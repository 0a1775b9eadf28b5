/*
 * Encodes bytes and CRCs as lowercase hex from one digit table, and checks text against that same
 * spelling.
 */
#include "base/hex_text.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

bool isLowerHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string hexText(const unsigned char* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t at = 0; at < count; ++at) {
        // High nibble first: byte 0x3c gives '3', then 'c'.
        text.push_back(kDigits[bytes[at] >> 4]);
        text.push_back(kDigits[bytes[at] & 0x0f]);
    }
    return text;
}

std::string crcHexText(std::uint32_t crc) {
    std::string text(8, '0');
    // Fills from the right, one nibble per digit, so leading zeros stay: 0x1f gives "0000001f".
    for (int at = 7; at >= 0; --at, crc >>= 4) {
        text[static_cast<std::size_t>(at)] = kDigits[crc & 0x0f];
    }
    return text;
}

bool isLowerHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) {
        return false;
    }
    for (const char c : text) {
        if (!isLowerHexDigit(c)) {
            return false;
        }
    }
    return true;
}
