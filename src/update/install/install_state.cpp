// The state file, one record a line (text, ASCII, LF):
//
//   quorvel-state 1
//   release <highest release> <latest signing time>
//   file <length> <crc as 8 lowercase hex digits> <name to the end of the line>
//   folder <name to the end of the line>
#include "install/install_state.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/stdio_file.h"
#include "base/text.h"
#include "install/staged_write.h"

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
        if (readExactNumber(takeFieldOrRest(rest, ' '), release) &&
            readExactNumber(takeFieldOrRest(rest, ' '), signingTime) && rest.empty()) {
            state.highestRelease = release;
            state.latestSigningTime = signingTime;
        }
    } else if (kind == "file") {
        InstalledFile file;
        const std::string_view length = takeFieldOrRest(rest, ' ');
        const std::string_view crc = takeFieldOrRest(rest, ' ');
        if (readExactNumber(length, file.length) && isLowerHex(crc, 8) &&
            readExactNumber(crc, file.crc, 16) && !rest.empty()) {
            state.files[std::string(rest)] = file;
        }
    } else if (kind == "folder" && !rest.empty()) {
        state.folders.insert(std::string(rest));
    }
}

}  // namespace

InstallState readInstallState(const std::string& path) {
    std::string text;
    if (!readCapped(path, text)) {
        return {};
    }
    return parseInstallState(text);
}

InstallState parseInstallState(std::string_view text) {
    InstallState state;
    std::string_view rest = text.substr(0, kMaxStateBytes);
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

std::string installStateText(const InstallState& state) {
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
    return text;
}

bool writeInstallState(const InstallState& state, const std::string& path) {
    const std::string text = installStateText(state);
    // Staged beside it, flushed, renamed: a kill leaves the old file or the new.
    return writeStagedFile(path, text);
}
