#include "install/running_program.h"

#include <windows.h>

namespace {

std::wstring runningProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);  // cut short: a longer buffer
    }
}

// The absolute path of a name the way the ANSI file calls see it: through
// the same code page, against the working directory, '/' as '\'.
std::wstring fullPathOf(const std::string& target) {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int wideLength = MultiByteToWideChar(codePage, 0, target.c_str(), -1, nullptr, 0);
    if (wideLength <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(codePage, 0, target.c_str(), -1, wide.data(), wideLength) !=
        wideLength) {
        return {};
    }
    const DWORD fullLength = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (fullLength == 0) {
        return {};
    }
    std::wstring full(fullLength, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), fullLength, full.data(), nullptr);
    if (written == 0 || written >= fullLength) {
        return {};
    }
    full.resize(written);
    return full;
}

}  // namespace

bool isRunningProgram(const std::string& target) {
    static const std::wstring self = runningProgramPath();
    const std::wstring full = fullPathOf(target);
    // Ordinal, ignoring case by the file system's own upper-case table.
    return !self.empty() && !full.empty() &&
           CompareStringOrdinal(self.c_str(), static_cast<int>(self.size()), full.c_str(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}
