// GetModuleFileNameW, read once ─► compared, ignoring case as the file
// system does, with the manifest name's full path as the ANSI calls see it.
#include "install/running_program.h"

#include <windows.h>

#include "base/wide_path.h"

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

}  // namespace

bool isRunningProgram(const std::string& target) {
    static const std::wstring self = runningProgramPath();
    // The way the ANSI file calls see the name: through the same code page,
    // against the working directory, each '/' a separator.
    const std::wstring full = fullWidePath(target);
    // Ordinal, ignoring case by the file system's own upper-case table.
    return !self.empty() && !full.empty() &&
           CompareStringOrdinal(self.c_str(), static_cast<int>(self.size()), full.c_str(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}
