/*
 * Cuts fields off the front of a view one at a time; takeFieldOrRest also takes a last field that
 * has no separator after it.
 */
#include "base/text_fields.h"

bool takeField(std::string_view& rest, char separator, std::string_view& field) {
    const std::size_t end = rest.find(separator);
    if (end == std::string_view::npos) {
        return false;
    }
    field = rest.substr(0, end);
    // Skipping end + 1 drops the separator too: for "a,b" and ',' the field is "a" and rest
    // becomes "b".
    rest.remove_prefix(end + 1);
    return true;
}

std::string_view takeFieldOrRest(std::string_view& rest, char separator) {
    std::string_view field;
    if (!takeField(rest, separator, field)) {
        field = rest;
        rest.remove_prefix(rest.size());
    }
    return field;
}
