#include "update/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool syncPath(const std::string& path, int flags) {
    FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

std::string parentOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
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

    std::error_code error;
    std::filesystem::create_directories(parentOf(target), error);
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

bool flushFilesToDisk(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return syncPath(paths.front(), O_RDONLY);
    }
    if (paths.empty()) {
        return true;
    }
    // One flush of the whole file system costs one journal commit where a
    // flush of each file costs one per file. It covers every file named,
    // all of them being on the file system of the first (the staging folder).
    FileDescriptor fd(::open(paths.front().c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::syncfs(fd.get()) == 0;
}

void flushFoldersOf(const std::vector<std::string>& targets) {
    std::set<std::string> folders;
    for (const std::string& target : targets) {
        folders.insert(parentOf(target));
    }
    for (const std::string& folder : folders) {
        syncPath(folder, O_RDONLY | O_DIRECTORY);
    }
}
