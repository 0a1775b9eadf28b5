#pragma once
// The small pieces every text file and log line of the updater and the
// publisher is read and written with, each the same whatever the locale or
// code page:
//
//   numbers ─► decimalText, megabytesText, listedLengthText ─► text
//   bytes, CRC-32 ─► hexText, crcHexText (lowercase) ─► text
//   a line ─► takeField at a separator ─► fields ─► withoutBlanks
//       ─► readStrictDecimal / readExactNumber / isLowerHex ─► values
//   names ─► lowerAscii, equalsIgnoringAsciiCase (ASCII letters only)

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// ── Numbers: always in the classic form (no thousands separators, '.' as
// the decimal point).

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

// ── Hex: bytes and checksums as lowercase hex, the one spelling every file
// uses (SHA-256 fields, chunk names, state file).

// Two lowercase hex digits per byte.
std::string hexText(const unsigned char* bytes, std::size_t count);

// A CRC-32 as exactly 8 lowercase hex digits.
std::string crcHexText(std::uint32_t crc);

// True for exactly digits lowercase hex digits (0-9, a-f), nothing else.
bool isLowerHex(std::string_view text, std::size_t digits);

// ── Fields: a line split at one separator character, the way every text
// file spells its records (commas in the manifest, spaces and line ends in
// the chunk index, the release statement and the state file). Nothing is
// trimmed: "a,,b" has an empty middle field.

// The text before the next separator goes to field, and it and the
// separator leave rest. False, with rest and field unchanged, when rest
// holds no separator.
bool takeField(std::string_view& rest, char separator, std::string_view& field);

// The same, but with no separator left the field is all of rest, and rest
// is left empty.
std::string_view takeFieldOrRest(std::string_view& rest, char separator);

// ── Blanks: a value read from a line of text (an HTTP header, an item of a
// list) without the spaces, tabs and CR LF around it.

constexpr bool isBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && isBlankOrLineEnd(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrLineEnd(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ── Case: ASCII letters folded only. File names compare the way Windows
// folds them for these letters, and bytes 0x80-0xFF stay as they are.

constexpr char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}
