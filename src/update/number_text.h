#pragma once
// Numbers as text for logs and messages: always in the classic form (no
// thousands separators, '.' as the decimal point), whatever the locale.

#include <cstdint>
#include <string>

std::string decimalText(long long value);

// bytes in millions (10^6), one decimal: 1234567 -> "1.2".
std::string megabytesText(std::uint64_t bytes);
