/*
 * Formats numbers with std::to_chars into fixed stack buffers.
 */
#include "update/number_text.h"

#include <charconv>

// std::to_chars never consults the locale.

std::string decimalText(long long value) {
    // The longest long long, with its sign, takes 20 characters.
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string megabytesText(std::uint64_t bytes) {
    // The largest uint64 yields 14 integer digits plus ".x".
    char text[32];
    const std::to_chars_result end = std::to_chars(
        text, text + sizeof text, static_cast<double>(bytes) / 1e6, std::chars_format::fixed, 1);
    return std::string(text, end.ptr);
}
