// LockFileEx on the lock file's first byte: tried at once, then waited for.
// The handle is never closed, so the lock lasts until the process ends (the
// system then releases it); it is not inheritable, so the game client
// started afterwards holds nothing.
#include "install/folder_lock.h"

#include <windows.h>

#include "base/wide_path.h"
#include "install/hidden_folder.h"

namespace {

HANDLE heldLock = INVALID_HANDLE_VALUE;

bool lockFirstByte(HANDLE file, DWORD flags) {
    OVERLAPPED at{};
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

FolderLockOutcome lockGameFolder(const std::function<void()>& waiting, const std::string& path) {
    if (heldLock != INVALID_HANDLE_VALUE) {
        return FolderLockOutcome::Taken;
    }
    createHiddenFolder(workingFiles::kStagingFolder);
    const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FolderLockOutcome::Unavailable;
    }
    if (lockFirstByte(file, LOCKFILE_FAIL_IMMEDIATELY)) {
        heldLock = file;
        return FolderLockOutcome::Taken;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) {
        CloseHandle(file);
        return FolderLockOutcome::Unavailable;
    }
    waiting();
    if (!lockFirstByte(file, 0)) {
        CloseHandle(file);
        return FolderLockOutcome::Unavailable;
    }
    heldLock = file;
    return FolderLockOutcome::TakenAfterWaiting;
}
