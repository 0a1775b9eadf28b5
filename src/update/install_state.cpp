/*
 * Reads and writes the install state as versioned text: a "quorvel-state 1" header, then at most
 * one "release <number> <signing time>" line. A missing file or a wrong header reads as the
 * default state. Writing stages the whole text beside the target, flushes it to disk, then moves
 * it into place.
 */
#include "update/install_state.h"

#include <cstdio>
#include <sstream>

#include "update/file_handle.h"
#include "update/number_text.h"
#include "update/replace_file.h"
#include "update/whole_file.h"

// Stand-in: the release line only, enough for signed releases.
InstallState readInstallState(const std::string& path) {
    InstallState state;
    std::string text;
    if (!readWholeFile(path, 16 * 1024 * 1024, text)) {
        return state;
    }
    std::istringstream lines(text);
    std::string line;
    // Only an exact header match is read; any other first line leaves every field at its default.
    if (!std::getline(lines, line) || line != "quorvel-state 1") {
        return state;
    }
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, release, signedAt;
        std::uint64_t number = 0, time = 0;
        // Malformed lines are skipped, and each valid release line overwrites the last. The
        // signing time is capped at INT64_MAX, so the cast below cannot turn negative.
        if (words >> keyword >> release >> signedAt && keyword == "release" &&
            readStrictDecimal(release, UINT64_MAX, number) && readStrictDecimal(signedAt, INT64_MAX, time)) {
            state.highestRelease = number;
            state.latestSigningTime = static_cast<std::int64_t>(time);
        }
    }
    return state;
}

bool writeInstallState(const InstallState& state, const std::string& path) {
    std::string text = "quorvel-state 1\n";
    // Without a known release, only the header is written, which reads back as the default state.
    if (state.highestRelease) {
        text += "release " + unsignedDecimalText(*state.highestRelease) + " " +
                decimalText(state.latestSigningTime) + "\n";
    }
    const std::string staged = path + ".new";
    FileHandle file(std::fopen(staged.c_str(), "wb"));
    // Any failed step removes the staged copy and leaves the existing file untouched.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || !closeFile(file) ||
        !flushFilesToDisk({staged})) {
        std::remove(staged.c_str());
        return false;
    }
    return moveIntoPlace(staged, path) == ReplaceResult::Replaced;
}
