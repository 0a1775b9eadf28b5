// FileIdentity from fstat: st_size, st_mtim, st_ctim, st_dev, st_ino.
#include "base/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_descriptor.h"

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info) {
    FileIdentity identity;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = nanoseconds(info.st_mtim);
#ifdef QUORVEL_TEST_IDENTITY_WITHOUT_CHANGE_TIME
    // A test build: the change time, which no test can put back, is left
    // out, so a test can change bytes without changing the identity.
    identity.changed = 0;
#else
    identity.changed = nanoseconds(info.st_ctim);
#endif
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.fileId = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

}  // namespace

std::optional<FileIdentity> identityOfOpenFile(std::FILE* file) {
    struct stat info {};
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return identityOf(info);
}

std::optional<FileIdentity> identityOfFolder(const std::string& path) {
    const UniqueFd folder = openFolder(path);
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    FileIdentity identity = identityOf(info);
    // Only which folder it is: its times and size change with every file
    // made in it.
    return FileIdentity{0, 0, 0, identity.volume, identity.fileId};
}
