#include "update/replace_file.h"

#include <windows.h>

namespace {

bool flushToDisk(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return flushed != FALSE;
}

// Creates the missing folders of target, one level at a time. Through the
// ANSI calls, so that each name goes through the same code page as in
// MoveFileExA (std::filesystem would take each byte for the code point of
// the same number). False when a level cannot be made or is not a folder.
bool createFoldersOf(const std::string& target) {
    for (std::size_t separator = target.find_first_of("/\\"); separator != std::string::npos;
         separator = target.find_first_of("/\\", separator + 1)) {
        const std::string folder = target.substr(0, separator);
        if (CreateDirectoryA(folder.c_str(), nullptr)) {
            continue;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

ReplaceResult replaceInstalledFile(const std::string& source, const std::string& target) {
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ReplaceResult::InUse;
    }

    if (!createFoldersOf(target)) {
        return ReplaceResult::InUse;
    }

    if (!flushToDisk(source)) {
        return ReplaceResult::Failed;
    }
    if (MoveFileExA(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return ReplaceResult::Replaced;
    }
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ReplaceResult::InUse;
    default:
        return ReplaceResult::Failed;
    }
}
