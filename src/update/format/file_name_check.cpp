// A manifest name ─► whole-name rules (working files, control bytes, ':')
// ─► each component between '/' or '\' (empty, trailing dot or space,
// device names) ─► safe or not.
#include "format/file_name_check.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "format/working_files.h"

namespace {

bool isDeviceName(std::string_view component) {
    // Windows maps these to devices whatever the extension: "nul.txt" too.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",   "aux",
                                                               "nul", "conin$", "conout$"};
    for (std::string_view device : kPlain) {
        if (equalsIgnoringAsciiCase(stem, device)) {
            return true;
        }
    }
    // COM1-COM9 and LPT1-LPT9, and the superscript digits 1-3 as the ANSI
    // code page writes them (0xB9, 0xB2, 0xB3), which Windows maps alike.
    const auto isDeviceDigit = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (c >= '1' && c <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
    };
    if (stem.size() == 4 && isDeviceDigit(stem[3])) {
        const std::string_view prefix = stem.substr(0, 3);
        return equalsIgnoringAsciiCase(prefix, "com") || equalsIgnoringAsciiCase(prefix, "lpt");
    }
    return false;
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
    std::string_view rest(name);
    for (;;) {
        const std::size_t separator = rest.find_first_of("/\\");
        if (!isSafeComponent(rest.substr(0, separator))) {
            return false;
        }
        if (separator == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(separator + 1);
    }
}
