#pragma once
// Reading the updater's dated logs back in tests, and matching messages
// against patterns.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The dated log files in folder ("YYYY-Mon-DD.log"), by name; any other
// "*.log" there fails the test.
std::vector<std::string> datedLogFiles(const std::filesystem::path& folder);

// The messages of every entry in them, in order; an entry not of the form
// CR LF + "YYYY-Mon-DD.HH.MM.SS - " + message fails the test.
std::vector<std::string> datedLogMessages(const std::filesystem::path& folder);

// True when text matches pattern, where '*' stands for any run of characters.
bool matchesWildcard(const std::string& text, const std::string& pattern);

// Succeeds when messages and patterns have the same length and each
// message matches its pattern (wildcards as above); lists both otherwise.
::testing::AssertionResult matchEachInOrder(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& patterns);
