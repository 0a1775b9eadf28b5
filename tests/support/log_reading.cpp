/*
 * Reads dated log files back into a list of entry messages and compares message lists against
 * wildcard patterns. Files are read in name order and each is split into entries at CR LF. A file
 * or entry of the wrong shape fails the running test, but reading goes on.
 */
#include "support/log_reading.h"

#include <algorithm>
#include <regex>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  \"" + line + "\"\n";
    }
    return text.empty() ? "  (none)\n" : text;
}

}  // namespace

std::vector<std::string> datedLogFiles(const fs::path& folder) {
    static const std::regex kLogName(R"(\d{4}-[A-Z][a-z]{2}-\d{2}\.log)");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // Only ".log" names are checked and kept; other files in the folder are ignored.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log") {
            EXPECT_TRUE(std::regex_match(name, kLogName)) << "unexpected log name " << name;
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> datedLogMessages(const fs::path& folder) {
    static const std::regex kEntry(R"(\d{4}-[A-Z][a-z]{2}-\d{2}\.\d{2}\.\d{2}\.\d{2} - ([\s\S]*))");
    std::vector<std::string> messages;
    for (const std::string& name : datedLogFiles(folder)) {
        const std::string text = readFileBytes(folder / name);
        EXPECT_EQ(text.rfind("\r\n", 0), 0u) << name << " does not start with an entry";
        std::size_t start = 0;
        while (start < text.size()) {
            // Searching from start + 2 skips the CR LF that opens this entry, so each entry runs
            // to the next one: CR LF "A" CR LF "B" gives "A" and "B", and a npos next ends the
            // loop.
            const std::size_t next = text.find("\r\n", start + 2);
            const std::string entry = text.substr(
                start + 2, next == std::string::npos ? std::string::npos : next - start - 2);
            std::smatch match;
            if (std::regex_match(entry, match, kEntry)) {
                messages.push_back(match[1]);
            } else {
                ADD_FAILURE() << "malformed log entry in " << name << ": \"" << entry << "\"";
                // The raw entry is kept so the message list keeps its length.
                messages.push_back(entry);
            }
            start = next;
        }
    }
    return messages;
}

bool matchesWildcard(const std::string& text, const std::string& pattern) {
    // Greedy match with backtracking to the last '*'.
    std::size_t t = 0, p = 0, starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

::testing::AssertionResult matchEachInOrder(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& patterns) {
    // A length mismatch fails without any pattern being tried.
    bool matches = messages.size() == patterns.size();
    for (std::size_t i = 0; matches && i < messages.size(); ++i) {
        matches = matchesWildcard(messages[i], patterns[i]);
    }
    if (matches) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got:\n"
                                         << listing(messages) << "expected:\n"
                                         << listing(patterns);
}
