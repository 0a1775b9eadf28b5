// A manifest name ─► whole-name rules (working files, control bytes, ':')
// ─► each component between '/' or '\' (empty, trailing dot or space,
// device names) ─► the names only some Windows machines alias (newer device
// names, short names of the staging folder) ─► safe or not.
#include "format/file_name_check.h"

#include <array>

#include "base/text.h"
#include "format/working_files.h"

namespace {

// The part Windows compares with device names: up to the first dot, without
// trailing spaces ("nul.txt" and "nul .txt" are NUL too).
std::string_view deviceStem(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    return stem;
}

bool isComOrLpt(std::string_view prefix) {
    return equalsIgnoringAsciiCase(prefix, "com") || equalsIgnoringAsciiCase(prefix, "lpt");
}

// The devices every Windows has: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1-9 and LPT1-9, and the superscript digits 1-3 as the ANSI code page
// writes them (0xB9, 0xB2, 0xB3), which Windows maps alike.
bool isDeviceName(std::string_view component) {
    const std::string_view stem = deviceStem(component);
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",   "aux",
                                                               "nul", "conin$", "conout$"};
    for (std::string_view device : kPlain) {
        if (equalsIgnoringAsciiCase(stem, device)) {
            return true;
        }
    }
    const auto isDeviceDigit = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (c >= '1' && c <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
    };
    return stem.size() == 4 && isDeviceDigit(stem[3]) && isComOrLpt(stem.substr(0, 3));
}

// COM0 and LPT0, which current Windows reserves, and COM or LPT with a
// superscript 1-3 in UTF-8 (C2 B9, C2 B2, C2 B3), which the UTF-8 code page
// turns into the same device.
bool isNewerDeviceName(std::string_view component) {
    const std::string_view stem = deviceStem(component);
    if (stem.size() == 4 && stem[3] == '0') {
        return isComOrLpt(stem.substr(0, 3));
    }
    if (stem.size() == 5 && stem[3] == '\xC2' && (stem[4] == '\xB9' || stem[4] == '\xB2' || stem[4] == '\xB3')) {
        return isComOrLpt(stem.substr(0, 3));
    }
    return false;
}

bool isDecimal(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool isHex(std::string_view text) {
    for (const char c : text) {
        const char lower = lowerAscii(c);
        if (!((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A short name Windows may give ".quorvel": the leading dot dropped, then
// up to six letters of "QUORVEL" and "~N" (QUORVE~1, QUORV~12), or, once
// several names collide, two letters and four hex digits of a hash
// (QU3F1A~1). Eight characters at most, no extension.
bool isStagingShortName(std::string_view component) {
    const std::size_t tilde = component.find('~');
    if (component.size() > 8 || tilde == std::string_view::npos || tilde == 0 ||
        !isDecimal(component.substr(tilde + 1))) {
        return false;
    }
    const std::string_view stem = component.substr(0, tilde);
    const std::string_view base = std::string_view(workingFiles::kStagingFolder).substr(1);
    if (stem.size() <= base.size() && equalsIgnoringAsciiCase(stem, base.substr(0, stem.size()))) {
        return true;
    }
    return stem.size() > 2 && equalsIgnoringAsciiCase(stem.substr(0, 2), base.substr(0, 2)) &&
           isHex(stem.substr(2));
}

bool isSafeComponent(std::string_view component) {
    if (component.empty()) {
        return false;
    }
    // Covers "." and ".." as well: Windows drops trailing dots and spaces, so
    // "a." and "a" would reach one file.
    const char last = component.back();
    if (last == '.' || last == ' ') {
        return false;
    }
    return !isDeviceName(component);
}

bool isWorkingFile(std::string_view name) {
    for (std::string_view own : {workingFiles::kManifest, workingFiles::kManifestSignature,
                                 workingFiles::kInflateTarget, workingFiles::kStaging}) {
        if (equalsIgnoringAsciiCase(name, own)) {
            return true;
        }
    }
    // Nothing may be installed into the staging folder or replace it.
    const std::string_view folder = workingFiles::kStagingFolder;
    const std::string_view first = name.substr(0, name.find_first_of("/\\"));
    return equalsIgnoringAsciiCase(first, folder);
}

}  // namespace

std::vector<std::string_view> fileNameComponents(std::string_view name) {
    std::vector<std::string_view> components;
    for (;;) {
        const std::size_t separator = name.find_first_of("/\\");
        components.push_back(name.substr(0, separator));
        if (separator == std::string_view::npos) {
            return components;
        }
        name.remove_prefix(separator + 1);
    }
}

std::string windowsAliasProblem(const std::string& name) {
    const std::vector<std::string_view> components = fileNameComponents(name);
    if (isStagingShortName(components.front())) {
        return "Windows may read " + std::string(components.front()) + " as the short (8.3) name of the folder " +
               workingFiles::kStagingFolder + " the updater works in";
    }
    for (const std::string_view component : components) {
        if (isNewerDeviceName(component)) {
            return std::string(deviceStem(component)) + " is a device name current Windows reserves";
        }
    }
    return {};
}

bool isSafeFileName(const std::string& name) {
    if (name.empty() || isWorkingFile(name)) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ':') {
            return false;
        }
    }
    // Component by component without allocating: every manifest line
    // passes here.
    std::string_view rest(name);
    if (isStagingShortName(rest.substr(0, rest.find_first_of("/\\")))) {
        return false;
    }
    for (;;) {
        const std::size_t separator = rest.find_first_of("/\\");
        const std::string_view component = rest.substr(0, separator);
        if (!isSafeComponent(component) || isNewerDeviceName(component)) {
            return false;
        }
        if (separator == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(separator + 1);
    }
}
