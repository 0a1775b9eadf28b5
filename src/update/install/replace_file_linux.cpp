// rename(2) into place after the target's folders are made; an in-use
// answer for what a Windows user would hold. Flushes: fsync of one file or
// syncfs for many, then an fsync of each touched folder.
#include "install/replace_file.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_descriptor.h"
#include "base/folders.h"
#include "install/flush_faults.h"

namespace {

bool syncPath(const std::string& path, int flags) {
    const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

ReplaceResult moveIntoPlace(const std::string& source, const std::string& target) {
    struct stat installed {};
    if (::lstat(target.c_str(), &installed) == 0) {
        // A read-only file stays as it is, as it would on Windows; checked by
        // mode bits because root ignores them when writing.
        if (S_ISDIR(installed.st_mode) || (installed.st_mode & S_IWUSR) == 0) {
            return ReplaceResult::InUse;
        }
    }

    const std::string parent = parentFolder(target);
    const std::string folder = parent.empty() ? std::string(".") : parent;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return ReplaceResult::InUse;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        const int cause = errno;
        if (cause == EISDIR || cause == EACCES || cause == EPERM || cause == EBUSY ||
            cause == ENOTDIR || cause == ETXTBSY || cause == EROFS) {
            return ReplaceResult::InUse;
        }
        return ReplaceResult::Failed;
    }
    return ReplaceResult::Replaced;
}

bool removeInstalledFile(const std::string& path) {
    // No other process's handle keeps a name from being removed here.
    return ::unlink(path.c_str()) == 0;
}

ReplaceResult replaceRunningProgram(const std::string& source, const std::string& target,
                                    const std::string&) {
    // A rename over a running executable is allowed; the process keeps the
    // old file until it ends. The new file was written as data: without the
    // running file's bits it could not be started again.
    struct stat running {};
    if (::stat(target.c_str(), &running) == 0 &&
        ::chmod(source.c_str(), running.st_mode & 0777) != 0) {
        return ReplaceResult::Failed;
    }
    return moveIntoPlace(source, target);
}

bool flushFilesToDisk(const std::vector<std::string>& paths) {
    if (flushFailsForTests(FlushFault::Files)) {
        return false;
    }
    if (paths.size() == 1) {
        return syncPath(paths.front(), O_RDONLY);
    }
    if (paths.empty()) {
        return true;
    }
    // One flush of the whole file system costs one journal commit where a
    // flush of each file costs one per file. It covers every file named,
    // all of them being on the file system of the first (the staging folder).
    const UniqueFd fd(::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::syncfs(fd.get()) == 0;
}

bool flushFoldersOf(const std::vector<std::string>& targets) {
    if (targets.empty()) {
        return true;
    }
    if (flushFailsForTests(FlushFault::Folders)) {
        return false;
    }
    std::set<std::string> folders;
    for (const std::string& target : targets) {
        const std::string parent = parentFolder(target);
        folders.insert(parent.empty() ? std::string(".") : parent);
    }
    bool flushed = true;
    for (const std::string& folder : folders) {
        flushed = syncPath(folder, O_RDONLY | O_DIRECTORY) && flushed;
    }
    return flushed;
}
