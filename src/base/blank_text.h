#pragma once
// A value read from a line of text (an HTTP header, an item of a list)
// without the blanks around it: spaces, tabs and the line's CR LF.

#include <string_view>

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
