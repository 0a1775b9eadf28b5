// mmap of a file opened with open(2): read-only and shared, or created at
// its length with the space reserved (posix_fallocate), so writing into the
// mapping can never meet a full disk (which mmap reports as a signal); a
// stable mapping is of a private copy read with read(2), in an unnamed file.
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "base/file_descriptor.h"

struct MappedFile::Handles {
    int fd = -1;
    void* address = nullptr;
    std::size_t length = 0;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (address != nullptr) {
            munmap(address, length);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

namespace {

std::string failure(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + std::strerror(code);
}

// Maps the handles' file at their length (nothing for none) and hands the
// mapping over; empty with error set when mmap refuses.
std::optional<MappedFile> mapped(MappedFile::OwnedHandles handles, const std::string& path, bool writable,
                                 std::string& error) {
    if (handles->length > 0) {
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        void* address = mmap(nullptr, handles->length, protection, MAP_SHARED, handles->fd, 0);
        if (address == MAP_FAILED) {
            error = failure("cannot map", path, errno);
            return std::nullopt;
        }
        handles->address = address;
    }
    auto* data = static_cast<unsigned char*>(handles->address);
    const std::size_t length = handles->length;
    return MappedFile(std::move(handles), data, length, writable);
}

}  // namespace

void MappedFile::CloseHandles::operator()(Handles* handles) const {
    delete handles;
}

bool MappedFile::flush(std::string& error) {
    if (!writable_ || handles_ == nullptr || handles_->address == nullptr) {
        return true;
    }
    // The mapping's pages are the file's own cache pages: the install
    // batch's flush of the file puts them on disk with the rest of the
    // batch, so waiting here for each file's write would only serialise
    // a disk flush per file.
    if (msync(handles_->address, handles_->length, MS_ASYNC) != 0) {
        error = std::string("the mapped file's pages could not be handed to writeback: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<MappedFile> openMappedFile(const std::string& path, std::string& error) {
    MappedFile::OwnedHandles handles(new MappedFile::Handles);
    handles->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handles->fd < 0) {
        error = failure("cannot open", path, errno);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(handles->fd, &status) != 0) {
        error = failure("cannot read the size of", path, errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    const auto length = static_cast<std::uint64_t>(status.st_size);
    if (length > std::numeric_limits<std::size_t>::max()) {
        error = path + " is too large to map";
        return std::nullopt;
    }
    handles->length = static_cast<std::size_t>(length);
    return mapped(std::move(handles), path, false, error);
}

namespace {

// A new file in folder that no other program can open: its name is gone
// as soon as it is made. -1 with errno set when it cannot be made.
int unnamedFile(const std::string& folder) {
    std::string name = (folder.empty() ? std::string(".") : folder) + "/.base-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return -1;
    }
    if (::unlink(name.c_str()) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        const int code = errno;
        ::unlink(name.c_str());
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// Exactly length bytes of source into copy; false with error set when
// source ends sooner (cut meanwhile) or a read or write fails.
bool copyExactly(int source, int copy, std::uint64_t length, const std::string& path, std::string& error) {
    std::vector<unsigned char> buffer(1024 * 1024);
    std::uint64_t copied = 0;
    while (copied < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - copied));
        const ssize_t got = ::read(source, buffer.data(), want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = failure("cannot read", path, errno);
            return false;
        }
        if (got == 0) {
            error = path + " changed while it was copied";
            return false;
        }
        if (!writeAll(copy, buffer.data(), static_cast<std::size_t>(got))) {
            error = failure("no room for a copy of", path, errno);
            return false;
        }
        copied += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::optional<MappedFile> openStableMappedFile(const std::string& path, std::uint64_t length,
                                               const std::string& scratchFolder, std::string& error) {
    if (length > std::numeric_limits<std::size_t>::max()) {
        error = path + " is too large to map";
        return std::nullopt;
    }
    const UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!source || ::fstat(source.get(), &status) != 0) {
        error = failure("cannot open", path, errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != length) {
        error = path + " changed since it was checked";
        return std::nullopt;
    }
    MappedFile::OwnedHandles handles(new MappedFile::Handles);
    handles->fd = unnamedFile(scratchFolder);
    if (handles->fd < 0) {
        error = failure("cannot make a copy of", path, errno);
        return std::nullopt;
    }
    if (!copyExactly(source.get(), handles->fd, length, path, error)) {
        return std::nullopt;
    }
    handles->length = static_cast<std::size_t>(length);
    return mapped(std::move(handles), path, false, error);
}

std::optional<MappedFile> createMappedFile(const std::string& path, std::uint64_t length, std::string& error) {
    if (length > std::numeric_limits<std::size_t>::max() ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        error = path + " would be too large to map";
        return std::nullopt;
    }
    MappedFile::OwnedHandles handles(new MappedFile::Handles);
    handles->fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handles->fd < 0) {
        error = failure("cannot create", path, errno);
        return std::nullopt;
    }
    handles->length = static_cast<std::size_t>(length);
    // posix_fallocate returns the error rather than setting errno.
    const int reserved = length > 0 ? posix_fallocate(handles->fd, 0, static_cast<off_t>(length)) : 0;
    if (reserved != 0) {
        error = failure("no room for", path, reserved);
        return std::nullopt;
    }
    return mapped(std::move(handles), path, true, error);
}
