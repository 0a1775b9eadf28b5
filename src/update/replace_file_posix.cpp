#include "update/replace_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/file_descriptor.h"
#include "update/folders.h"

namespace {

bool syncPath(const std::string& path, int flags) {
    const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

}  // namespace

ReplaceResult replaceInstalledFile(const std::string& source, const std::string& target) {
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

    // The new contents must be on disk before the name points at them, or a
    // power cut could leave an installed file that is empty.
    if (!syncPath(source, O_RDONLY)) {
        return ReplaceResult::Failed;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        const int cause = errno;
        if (cause == EISDIR || cause == EACCES || cause == EPERM || cause == EBUSY ||
            cause == ENOTDIR || cause == ETXTBSY || cause == EROFS) {
            return ReplaceResult::InUse;
        }
        return ReplaceResult::Failed;
    }
    // Make the rename itself durable.
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return ReplaceResult::Replaced;
}
