// MoveFileExW written through (Windows cannot flush a folder) after the
// target's folders are made, retried while another program holds the
// file; FlushFileBuffers of each new file first. The running program is
// moved aside, the new one moved in, and moved back if that fails.
#include "install/replace_file.h"

#include <windows.h>

#include "base/wide_path.h"
#include "install/flush_faults.h"
#include "install/held_file_retry.h"
#include "install/self_aside.h"

namespace {

// What another program's open handle causes, for a while.
bool isHeld(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

FileAttempt attemptOf(bool done) {
    return done ? FileAttempt::Done : isHeld(GetLastError()) ? FileAttempt::Held : FileAttempt::Failed;
}

bool flushToDisk(const std::string& path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    retryWhileHeld(path, [&] {
        file = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        return attemptOf(file != INVALID_HANDLE_VALUE);
    });
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL flushed = FlushFileBuffers(file);
    CloseHandle(file);
    return flushed != FALSE;
}

// Creates the missing folders of target, one level at a time. Every name
// goes through the ANSI code page as the A calls would take it
// (std::filesystem would take each byte for the code point of the same
// number), then the wide calls, which reach past MAX_PATH. False when a
// level cannot be made or is not a folder.
bool createFoldersOf(const std::string& target) {
    for (std::size_t separator = target.find_first_of("/\\"); separator != std::string::npos;
         separator = target.find_first_of("/\\", separator + 1)) {
        const std::string folder = target.substr(0, separator);
        if (CreateDirectoryW(widePath(folder).c_str(), nullptr)) {
            continue;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        const DWORD attributes = GetFileAttributesW(widePath(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;
        }
    }
    return true;
}

// A read-only file or a folder in the way is left as it is.
bool isProtected(const std::string& target) {
    const DWORD attributes = GetFileAttributesW(widePath(target).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

// Windows cannot flush a folder; each move itself is written through.
DWORD moveWrittenThrough(const std::string& from, const std::string& to, DWORD flags) {
    return MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), flags | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : GetLastError();
}

ReplaceResult resultOf(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
        return ReplaceResult::Replaced;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return ReplaceResult::InUse;
    default:
        return ReplaceResult::Failed;
    }
}

}  // namespace

ReplaceResult moveIntoPlace(const std::string& source, const std::string& target) {
    if (isProtected(target) || !createFoldersOf(target)) {
        return ReplaceResult::InUse;
    }
    DWORD error = ERROR_SUCCESS;
    retryWhileHeld(target, [&] {
        error = moveWrittenThrough(source, target, MOVEFILE_REPLACE_EXISTING);
        return error == ERROR_SUCCESS ? FileAttempt::Done
               : isHeld(error)        ? FileAttempt::Held
                                      : FileAttempt::Failed;
    });
    return resultOf(error);
}

bool removeInstalledFile(const std::string& path) {
    return retryWhileHeld(path, [&] { return attemptOf(DeleteFileW(widePath(path).c_str()) != FALSE); }) ==
           FileAttempt::Done;
}

ReplaceResult replaceRunningProgram(const std::string& source, const std::string& target,
                                    const std::string& aside) {
    if (isProtected(target)) {
        return ReplaceResult::InUse;
    }
    const DWORD direct = moveWrittenThrough(source, target, MOVEFILE_REPLACE_EXISTING);
    if (resultOf(direct) != ReplaceResult::InUse) {
        return resultOf(direct);
    }
    // An aside still running (an earlier updater not yet ended) stays, and
    // then so does this program: the move below fails.
    DeleteFileW(widePath(aside).c_str());
    // Kept while target may name no file: the aside copy, run, puts itself back.
    if (!recordSelfAsideName(target)) {
        return ReplaceResult::Failed;
    }
    const DWORD movedAside = moveWrittenThrough(target, aside, MOVEFILE_REPLACE_EXISTING);
    if (movedAside != ERROR_SUCCESS) {
        forgetSelfAsideName();
        return resultOf(movedAside);
    }
    // Nothing between the two moves: until the next one, target names no file.
    const DWORD movedIn = moveWrittenThrough(source, target, 0);
    if (movedIn == ERROR_SUCCESS) {
        forgetSelfAsideName();
        return ReplaceResult::Replaced;
    }
    const DWORD movedBack = moveWrittenThrough(aside, target, 0);
    if (movedBack == ERROR_SUCCESS) {
        forgetSelfAsideName();
    } else {
        logFailedMoveBack(target, aside, movedIn, movedBack);
    }
    return ReplaceResult::Failed;
}

bool flushFilesToDisk(const std::vector<std::string>& paths) {
    if (flushFailsForTests(FlushFault::Files)) {
        return false;
    }
    bool flushed = true;
    for (const std::string& path : paths) {
        flushed = flushToDisk(path) && flushed;
    }
    return flushed;
}

// Each move was written through: there is nothing left to flush.
bool flushFoldersOf(const std::vector<std::string>& targets) {
    return targets.empty() || !flushFailsForTests(FlushFault::Folders);
}
