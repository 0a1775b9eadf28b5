#pragma once
// Numbers as text for logs and messages: always in the classic form (no
// thousands separators, '.' as the decimal point), whatever the locale.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

std::string decimalText(long long value);

// bytes in millions (10^6), one decimal: 1234567 -> "1.2".
std::string megabytesText(std::uint64_t bytes);

// The same for the whole unsigned 64-bit range.
std::string unsignedDecimalText(std::uint64_t value);

// A length as the manifest lists it: its low 32 bits, read as signed (a
// file of 4 GiB or more wraps, as it always has in update.dat).
std::int32_t listedLength(std::uint64_t bytes);

// The same as decimal text, the way a manifest field spells it.
std::string listedLengthText(std::uint64_t bytes);

// Strict decimal: only digits, no sign, no space, no leading zero (but "0"
// itself), at most max. False for anything else.
bool readStrictDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value);

// The whole of word as a number in base, nothing before or after it; false
// for an empty word.
template <typename Number>
bool readExactNumber(std::string_view word, Number& value, int base = 10) {
    const char* end = word.data() + word.size();
    const std::from_chars_result parsed = std::from_chars(word.data(), end, value, base);
    return !word.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}
