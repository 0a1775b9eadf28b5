/*
 * Turns numbers into text and back through std::to_chars and std::from_chars, so the output is the
 * same in every locale; the length helpers keep the manifest's 32-bit signed spelling.
 */
#include "base/number_text.h"

#include <charconv>

// std::to_chars never consults the locale.

std::string decimalText(long long value) {
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string megabytesText(std::uint64_t bytes) {
    char text[32];
    // One fixed decimal, rounded by to_chars: 1234567 bytes is 1.234567, written as "1.2".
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
    // Checked before parsing: "007", "+5" and " 5" fail here, while "0" alone passes.
    if (text.empty() || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    std::uint64_t read = 0;
    const std::from_chars_result end = std::from_chars(text.data(), text.data() + text.size(), read);
    if (end.ec != std::errc() || end.ptr != text.data() + text.size() || read > max) {
        return false;
    }
    value = read;
    return true;
}

std::int32_t listedLength(std::uint64_t bytes) {
    // 3000000000 keeps its low 32 bits and wraps to -1294967296; 4294967301 gives 5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes));
}

std::string listedLengthText(std::uint64_t bytes) {
    return decimalText(listedLength(bytes));
}
