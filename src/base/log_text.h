#pragma once
// Text that came from outside (manifest lines, names, server messages,
// addresses) made fit to quote in one log line: cut to a bound, then every
// control byte and every byte outside ASCII written as \xNN (two lowercase
// hex digits), so whatever bytes came, a log line stays one readable line.
// Printable ASCII, the backslash included, stays as it is.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// Log lines quote at most this many bytes of a manifest line or an address.
inline constexpr std::size_t kQuotedTextBytes = 200;

// The first maxBytes bytes of text (all of it by default), escaped.
std::string loggedText(std::string_view text,
                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
