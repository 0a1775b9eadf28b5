// flock(2) on the lock file: tried at once, then waited for. The descriptor
// is never closed, so the lock lasts until the process ends; it is closed on
// exec, so the game client started afterwards holds nothing.
#include "install/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "install/hidden_folder.h"

namespace {

int heldLock = -1;

// flock until it succeeds or fails for another reason than a signal.
bool lockWaiting(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

FolderLockOutcome lockGameFolder(const std::function<void()>& waiting, const std::string& path) {
    if (heldLock >= 0) {
        return FolderLockOutcome::Taken;
    }
    createHiddenFolder(workingFiles::kStagingFolder);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FolderLockOutcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        heldLock = fd;
        return FolderLockOutcome::Taken;
    }
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return FolderLockOutcome::Unavailable;
    }
    waiting();
    if (!lockWaiting(fd)) {
        ::close(fd);
        return FolderLockOutcome::Unavailable;
    }
    heldLock = fd;
    return FolderLockOutcome::TakenAfterWaiting;
}
