/*
 * Keeps a sandbox directory with a "game" folder inside it, reads and writes exact bytes there,
 * and starts the updater in that folder with the site URL and an optional CA bundle passed through
 * the environment. run starts the child, waits for it up to kRunBound and keeps its stderr. The
 * child's output files sit in the sandbox, outside the folder, so files() lists only what the
 * program leaves behind. installClientStub plants a shell script whose marker file
 * waitForClientMarker polls for, and further helpers split dated log files into messages and match
 * them against patterns that use '*'.
 */
#include "installation.h"

#include <algorithm>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Owner may do anything, while group and others may only list and enter, so a child process can
// reach the folder through the sandbox.
constexpr fs::perms kOpenFolder = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

// Puts each line in quotes on a line of its own; an empty list prints "(none)" so a failure
// message never shows a blank section.
std::string listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  \"" + line + "\"\n";
    }
    return text.empty() ? "  (none)\n" : text;
}

}  // namespace

Installation::Installation() : folder_(sandbox_.path() / "game") {
    fs::permissions(sandbox_.path(), kOpenFolder);
    fs::create_directory(folder_);
    fs::permissions(folder_, kOpenFolder);
}

void Installation::put(const std::string& name, const std::string& bytes) const {
    writeFileBytes(folder_ / name, bytes);
}

std::string Installation::read(const std::string& name) const {
    return readFileBytes(folder_ / name);
}

bool Installation::exists(const std::string& name) const { return fs::exists(folder_ / name); }

// Walks every level and keeps all entries that are not directories, as forward-slash paths
// relative to the folder, e.g. "data/levels/level one.map"; empty subfolders do not show up, and
// the sort makes the result comparable with sortedNames.
std::vector<std::string> Installation::files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder_)) {
        if (!item.is_directory()) {
            names.push_back(item.path().lexically_relative(folder_).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Installation::installClientStub() const {
    // When run, the stub writes the physical working directory and then a one-per-line listing of
    // the folder into the marker.
    const fs::path stub = folder_ / "vask.exe";
    // Written under another name and renamed, so a reader never sees half a marker.
    writeFileBytes(stub, std::string("#!/bin/sh\n") + "{ pwd -P; ls -1; } > .vask-ran.tmp\n" +
                             "mv .vask-ran.tmp " + kClientMarker + "\n");
    // Executable by everyone, since the updater starts it as the client.
    fs::permissions(stub, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Polls every 10 ms and returns an empty string on timeout, which is why callers test empty();
// because the stub renames the marker into place, its existence means it is complete.
std::string Installation::waitForClientMarker(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const fs::path marker = folder_ / kClientMarker;
    while (!fs::exists(marker)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(10ms);
    }
    return readFileBytes(marker);
}

std::unique_ptr<ChildProcess> Installation::start(const std::string& siteUrl,
                                                  const fs::path& caFile) const {
    ChildOptions options;
    options.arguments = {QUORVEL_UPDATER_PROGRAM};
    options.workingDirectory = folder_;
    options.environment = {{"QUORVEL_SITE_URL", siteUrl}};
    // With no CA file the variable is removed from the inherited environment rather than left as
    // it was.
    if (caFile.empty()) {
        options.unsetEnvironment = {"QUORVEL_CA_BUNDLE"};
    } else {
        options.environment.emplace_back("QUORVEL_CA_BUNDLE", caFile.string());
    }
    // Outside the folder, so the program's files are all the folder holds.
    options.stdoutFile = sandbox_.path() / "updater.stdout";
    options.stderrFile = sandbox_.path() / "updater.stderr";
    return std::make_unique<ChildProcess>(options);
}

UpdaterRun Installation::run(const std::string& siteUrl, const fs::path& caFile) const {
    const std::unique_ptr<ChildProcess> updater = start(siteUrl, caFile);
    UpdaterRun result;
    result.status = updater->waitOrKill(kRunBound);
    result.stderrText = updater->stderrText();
    return result;
}

std::vector<std::string> Installation::logFiles() const {
    // Any file ending in ".log" is collected, but a failure is recorded when its name is not four
    // digits, a capitalised three-letter word and two digits joined by dashes.
    static const std::regex kLogName(R"(\d{4}-[A-Z][a-z]{2}-\d{2}\.log)");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder_)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".log") {
            EXPECT_TRUE(std::regex_match(name, kLogName)) << "unexpected log name " << name;
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Installation::logMessages() const {
    // An entry is the dated stamp, three more two-digit fields, " - ", and then the message;
    // [\s\S] lets the captured message span newlines.
    static const std::regex kEntry(R"(\d{4}-[A-Z][a-z]{2}-\d{2}\.\d{2}\.\d{2}\.\d{2} - ([\s\S]*))");
    std::vector<std::string> messages;
    for (const std::string& name : logFiles()) {
        const std::string text = readFileBytes(folder_ / name);
        // Each entry begins with "\r\n", so a file that does not start with one is reported.
        EXPECT_EQ(text.rfind("\r\n", 0), 0u) << name << " does not start with an entry";
        std::size_t start = 0;
        while (start < text.size()) {
            // The search starts two bytes on to step over this entry's own "\r\n"; for
            // "\r\nA\r\nB" the entries are "A" and then "B", and a message holding "\r\n" itself
            // would be split in two.
            const std::size_t next = text.find("\r\n", start + 2);
            const std::string entry = text.substr(
                start + 2, next == std::string::npos ? std::string::npos : next - start - 2);
            std::smatch match;
            if (std::regex_match(entry, match, kEntry)) {
                messages.push_back(match[1]);
            } else {
                ADD_FAILURE() << "malformed log entry in " << name << ": \"" << entry << "\"";
                messages.push_back(entry);
            }
            // When no further "\r\n" was found, next is npos, which is larger than any size and
            // ends the loop.
            start = next;
        }
    }
    return messages;
}

// '*' matches any run of characters, including none, and every other character matches only
// itself; on a mismatch the last star takes one more character and matching resumes after it, so
// "ab*d" against "abcd" fails at 'c', retries with the star holding "c", and then matches 'd'.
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
    // Stars left at the end of the pattern match the empty rest of the text.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

::testing::AssertionResult matchEachInOrder(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& patterns) {
    // Fails at once if the counts differ; otherwise each message is matched against the pattern at
    // the same index, stopping at the first one that does not match.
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

// The search resumes after the inserted text, so a replacement that contains from is not scanned
// again: replaceAll("aa", "a", "ba") gives "baba".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}
