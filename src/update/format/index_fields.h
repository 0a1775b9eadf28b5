#pragma once
// The fields of the index files beside update.dat (update.idx,
// update.delta): one space between fields, decimal numbers without sign or
// leading zeros, and the end line that makes a cut-off index unreadable.
//
//   line ─► nextField ─► field ─► parseNumber ─► number

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/text.h"

namespace indexFields {

// Decimal without sign or leading zeros, within what Number holds.
template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
    std::uint64_t value = 0;
    if (!readStrictDecimal(text, std::numeric_limits<Number>::max(), value)) {
        return false;
    }
    out = static_cast<Number>(value);
    return true;
}

// The next field before a space; false when no space is left.
inline bool nextField(std::string_view& rest, std::string_view& field) { return takeField(rest, ' ', field); }

// "end <entries> <items over all entries>".
inline bool parseEndLine(std::string_view line, std::size_t& entries, std::size_t& items) {
    std::string_view field;
    return nextField(line, field) && field == "end" && nextField(line, field) && parseNumber(field, entries) &&
           parseNumber(line, items);
}

}  // namespace indexFields
