// statvfs: the blocks an unprivileged user may still take, times their size.
#include "install/free_space.h"

#include <sys/statvfs.h>

std::optional<std::uint64_t> freeSpaceOf(const std::string& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}
