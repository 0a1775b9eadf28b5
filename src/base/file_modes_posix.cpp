// path ─► mkdir / stat ─► chmod to the exact mode. errno is left as the
// failing call set it.
#include "base/file_modes.h"

#include <sys/stat.h>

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
