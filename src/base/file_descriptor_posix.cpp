// Each helper is one system call sequence on a descriptor it is given or
// opens itself (create ─► exact mode ─► write ─► fsync ─► close, or open a
// folder ─► fsync) or on a path (mkdir / stat ─► chmod to the exact mode).
// errno is left as the failing call set it.
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/folders.h"

bool writeAll(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

UniqueFd createNewFile(const std::string& path, mode_t mode) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool finishNewFile(UniqueFd& file, mode_t mode, const void* bytes, std::size_t length, FileFlush flush) {
    return ::fchmod(file.get(), mode) == 0 && writeAll(file.get(), bytes, length) &&
           (flush == FileFlush::None || ::fsync(file.get()) == 0) && file.close() == 0;
}

bool writeNewFile(const std::string& path, mode_t mode, const void* bytes, std::size_t length, FileFlush flush) {
    UniqueFd file = createNewFile(path, mode);
    return file && finishNewFile(file, mode, bytes, length, flush);
}

UniqueFd openFolder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool flushFolderOf(const std::string& path) {
    const std::string folder = parentFolder(path);
    const UniqueFd opened = openFolder(folder.empty() ? "." : folder);
    return opened && ::fsync(opened.get()) == 0;
}

bool makeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

bool addModeBits(const std::string& path, mode_t bits) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    return (info.st_mode & bits) == bits || ::chmod(path.c_str(), (info.st_mode & 07777) | bits) == 0;
}

bool isRealFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
