#pragma once
// A fixture's text with one part swapped for another, to make a broken
// variant of a valid file; the part must be there.

#include <gtest/gtest.h>

#include <string>

inline std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}
