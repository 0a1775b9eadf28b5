#pragma once
// POSIX file descriptors: an owner that closes, and a write that finishes.

#include <unistd.h>

#include <cstddef>
#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

    // Closes now and reports the result: a write error can surface only here
    // on some file systems, so written files are closed through this.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_ = -1;
};

// write() until everything is written (retrying on EINTR); false with errno
// set on failure.
bool writeAll(int fd, const void* data, std::size_t length);
