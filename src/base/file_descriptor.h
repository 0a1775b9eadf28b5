#pragma once
// POSIX files: descriptors, new files and the flushes that make them
// durable (the publisher, and the updater's flushes on Linux), and the
// modes a served tree needs. POSIX only.
//
//   path ─► createNewFile (never over what is there) ─► finishNewFile: exact
//       mode ─► every byte written ─► fsync as asked ─► close, checked
//   folder ─► makeFolder / addModeBits (modes exact, whatever the umask)
//   written files and renames ─► flushFolderOf or flushFileSystem ─► disk
//
// Defined in file_descriptor_posix.cpp, the syncfs in
// file_descriptor_linux.cpp.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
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

// Whether a finished file is flushed to disk (fsync) before it is closed.
// Files a later flush of the whole file system covers need not be.
enum class FileFlush { None, Fsync };

// Opens path for writing as a new file: O_EXCL, so an existing file, folder
// or link (even a dangling one) is never written through or replaced.
// Empty with errno set on failure (EEXIST when something is there).
UniqueFd createNewFile(const std::string& path, mode_t mode);

// Finishes a file made by createNewFile: sets mode exactly (the umask may
// have taken bits away at creation), writes the bytes, flushes them as
// asked and closes. False with errno set on failure; the file then stays.
bool finishNewFile(UniqueFd& file, mode_t mode, const void* bytes, std::size_t length, FileFlush flush);

// createNewFile and finishNewFile in one: path created with exactly these
// bytes and mode. False with errno set on failure.
bool writeNewFile(const std::string& path, mode_t mode, const void* bytes, std::size_t length, FileFlush flush);

// Opens a folder for fsync, flock or syncfs. Empty with errno set when it
// does not open or is not a folder.
UniqueFd openFolder(const std::string& path);

// fsync of the folder holding path ("." for a bare name), so that a file
// just created there keeps its name after a crash. False with errno set.
bool flushFolderOf(const std::string& path);

// Flushes everything written on the file system fd lives on (syncfs): one
// journal commit for many files and renames, where an fsync of each costs
// one each. False with errno set on failure.
bool flushFileSystem(int fd);

// ── Modes of what a static web server, often running as another user, must
// read: folders searchable and files readable by everyone.

inline constexpr mode_t kServedFolderMode = 0755;
inline constexpr mode_t kServedFileMode = 0644;

// mkdir with the mode set exactly, whatever the umask. False with errno set
// (EEXIST when something is already there; the caller decides whether that
// is fine).
bool makeFolder(const std::string& path, mode_t mode);

// Adds bits to the mode of path (following links), keeping those already
// set; nothing is changed when all of them are. False with errno set.
bool addModeBits(const std::string& path, mode_t bits);

// True when path is a folder itself, not a link to one.
bool isRealFolder(const std::string& path);
