// Numbers through std::to_chars and std::from_chars, which never consult
// the locale; hex from a table of lowercase digits; fields as views into
// the line they came from, nothing copied.
#include "base/text.h"

// ── Numbers

std::string decimalText(long long value) {
    // 24 bytes hold the longest long long, -9223372036854775808, which is 20 characters; to_chars
    // writes no terminator, so the string ends at end.ptr.
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string megabytesText(std::uint64_t bytes) {
    char text[32];
    // 1234567 bytes gives 1.234567, written with one fixed decimal as "1.2".
    const std::to_chars_result end = std::to_chars(
        text, text + sizeof text, static_cast<double>(bytes) / 1e6, std::chars_format::fixed, 1);
    return std::string(text, end.ptr);
}

std::string unsignedDecimalText(std::uint64_t value) {
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

bool readStrictDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    // Rejects "", "00", "+1" and " 1" before from_chars runs; value changes only when true is
    // returned.
    if (text.empty() || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    std::uint64_t read = 0;
    const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
    // Digits past the 64-bit range make from_chars report out of range; a value that fits but
    // exceeds max fails too.
    if (end.ec != std::errc() || end.ptr != text.data() + text.size() || read > max) {
        return false;
    }
    value = read;
    return true;
}

std::int32_t listedLength(std::uint64_t bytes) {
    // Through uint32 first: 4294967301 keeps 5, and 3000000000 wraps to -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes));
}

std::string listedLengthText(std::uint64_t bytes) {
    return decimalText(listedLength(bytes));
}

// ── Hex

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
        // High nibble first: byte 0x3c gives '3' then 'c'.
        text.push_back(kDigits[bytes[at] >> 4]);
        text.push_back(kDigits[bytes[at] & 0x0f]);
    }
    return text;
}

std::string crcHexText(std::uint32_t crc) {
    std::string text(8, '0');
    // Fills from the right, four bits at a time, so 0x1f becomes "0000001f" with the leading zeros
    // kept.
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

// ── Fields

bool takeField(std::string_view& rest, char separator, std::string_view& field) {
    // On "a,b" with ',' field becomes "a" and rest "b"; field views rest's buffer, so that buffer
    // must outlive it.
    const std::size_t end = rest.find(separator);
    if (end == std::string_view::npos) {
        return false;
    }
    field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

std::string_view takeFieldOrRest(std::string_view& rest, char separator) {
    std::string_view field;
    if (!takeField(rest, separator, field)) {
        // No separator left: "b" becomes the field and rest empties; an empty rest yields an empty
        // field.
        field = rest;
        rest.remove_prefix(rest.size());
    }
    return field;
}
