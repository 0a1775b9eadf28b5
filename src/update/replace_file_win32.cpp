#include "update/replace_file.h"

#include <filesystem>
#include <system_error>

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

}  // namespace

ReplaceResult moveIntoPlace(const std::string& source, const std::string& target) {
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return ReplaceResult::InUse;
    }

    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return ReplaceResult::InUse;
        }
    }

    // Windows cannot flush a folder; the move itself is written through.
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

bool flushFilesToDisk(const std::vector<std::string>& paths) {
    bool flushed = true;
    for (const std::string& path : paths) {
        flushed = flushToDisk(path) && flushed;
    }
    return flushed;
}

void flushFoldersOf(const std::vector<std::string>&) {}
