// The state file, one record a line (text, ASCII, LF):
//
//   quorvel-state 1
//   release <highest release> <latest signing time>
//   file <length> <crc as 8 lowercase hex digits> <name to the end of the line>
//   folder <name to the end of the line>
#include "install/install_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "base/file_handle.h"
#include "base/hex_text.h"
#include "base/number_text.h"
#include "base/text_fields.h"
#include "install/replace_file.h"

namespace {

constexpr std::string_view kFirstLine = "quorvel-state 1";
// A state file is a few hundred kB for the largest games; a bigger one is
// not ours, and only its first part is read.
constexpr std::size_t kMaxStateBytes = 16 * 1024 * 1024;

// Reads up to kMaxStateBytes; false when the file does not open or a read fails.
bool readCapped(const std::string& path, std::string& text) {
    const FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    char buffer[16384];
    while (text.size() < kMaxStateBytes) {
        const std::size_t wanted = std::min(sizeof buffer, kMaxStateBytes - text.size());
        const std::size_t got = std::fread(buffer, 1, wanted, file.get());
        if (std::ferror(file.get())) {
            return false;
        }
        text.append(buffer, got);
        if (got < wanted) {
            break;
        }
    }
    return true;
}

// The whole word as a number, nothing before or after it.
template <typename Number>
bool readWhole(std::string_view word, Number& value, int base = 10) {
    const char* end = word.data() + word.size();
    const std::from_chars_result parsed = std::from_chars(word.data(), end, value, base);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

// Names are written to the end of the line, so one with a line break cannot
// be; the manifest names the updater installs never hold one.
bool isWritableName(const std::string& name) {
    return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
}

void readLine(std::string_view line, InstallState& state) {
    std::string_view rest = line;
    const std::string_view kind = takeFieldOrRest(rest, ' ');
    if (kind == "release") {
        std::uint64_t release = 0;
        std::int64_t signingTime = 0;
        if (readWhole(takeFieldOrRest(rest, ' '), release) && readWhole(takeFieldOrRest(rest, ' '), signingTime) &&
            rest.empty()) {
            state.highestRelease = release;
            state.latestSigningTime = signingTime;
        }
    } else if (kind == "file") {
        InstalledFile file;
        const std::string_view length = takeFieldOrRest(rest, ' ');
        const std::string_view crc = takeFieldOrRest(rest, ' ');
        if (readWhole(length, file.length) && isLowerHex(crc, 8) &&
            readWhole(crc, file.crc, 16) && !rest.empty()) {
            state.files[std::string(rest)] = file;
        }
    } else if (kind == "folder" && !rest.empty()) {
        state.folders.insert(std::string(rest));
    }
}

}  // namespace

InstallState readInstallState(const std::string& path) {
    InstallState state;
    std::string text;
    if (!readCapped(path, text)) {
        return {};
    }
    std::string_view rest = text;
    bool first = true;
    // Only lines ended by LF count: a cut last line may hold a cut name.
    std::string_view line;
    while (takeField(rest, '\n', line)) {
        if (first) {
            if (line != kFirstLine) {
                return {};
            }
            first = false;
            continue;
        }
        readLine(line, state);
    }
    return state;
}

bool writeInstallState(const InstallState& state, const std::string& path) {
    std::string text(kFirstLine);
    text += '\n';
    if (state.highestRelease) {
        text += "release " + std::to_string(*state.highestRelease) + " " +
                decimalText(state.latestSigningTime) + "\n";
    }
    for (const auto& [name, file] : state.files) {
        if (!isWritableName(name)) {
            continue;
        }
        text += "file " + std::to_string(file.length) + " " + crcHexText(file.crc) + " " + name + "\n";
    }
    for (const std::string& folder : state.folders) {
        if (isWritableName(folder)) {
            text += "folder " + folder + "\n";
        }
    }

    // Staged beside it, flushed, renamed: a kill leaves the old file or the new.
    const std::string staged = path + ".new";
    FileHandle file(std::fopen(staged.c_str(), "wb"));
    bool written = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    written = closeFile(file) && written;
    if (!written || !flushFilesToDisk({staged}) ||
        moveIntoPlace(staged, path) != ReplaceResult::Replaced) {
        std::remove(staged.c_str());
        return false;
    }
    flushFoldersOf({path});
    return true;
}
