#pragma once
// A file's bytes mapped into memory, for work that reads one file while it
// writes another at once (a binary delta applied to an installed copy):
//
//   existing file ─► openMappedFile (read-only) ─► bytes()
//   a file others may change ─► openStableMappedFile: bytes that cannot
//       change or vanish while mapped (POSIX: a private copy made with
//       plain reads; Windows: the file itself, no one else let write it)
//   new file ─► createMappedFile (created or truncated at exactly the
//       given length, space reserved first) ─► writableBytes() ─► flush()
//       (to the file's writeback, not yet to disk)
//
// Zero-length files are never mapped (the systems refuse a mapping of no
// bytes): their spans are empty. The mapping and the file stay open until
// the object goes; nothing else may resize the file meanwhile.
//
// Defined per platform: mapped_file_posix.cpp (mmap), mapped_file_win32.cpp
// (CreateFileMapping, MapViewOfFile).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

class MappedFile {
public:
    struct Handles;  // the platform's file and mapping handles
    // Unmaps and closes; defined with the handles, per platform.
    struct CloseHandles {
        void operator()(Handles* handles) const;
    };
    using OwnedHandles = std::unique_ptr<Handles, CloseHandles>;

    MappedFile(OwnedHandles handles, unsigned char* data, std::size_t length, bool writable)
        : handles_(std::move(handles)), data_(data), length_(length), writable_(writable) {}
    MappedFile(MappedFile&& other) noexcept
        : handles_(std::move(other.handles_)),
          data_(std::exchange(other.data_, nullptr)),
          length_(std::exchange(other.length_, 0)),
          writable_(other.writable_) {}
    MappedFile& operator=(MappedFile&& other) noexcept {
        if (this != &other) {
            handles_ = std::move(other.handles_);
            data_ = std::exchange(other.data_, nullptr);
            length_ = std::exchange(other.length_, 0);
            writable_ = other.writable_;
        }
        return *this;
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const unsigned char> bytes() const { return {data_, length_}; }
    // Empty for a read-only mapping.
    std::span<unsigned char> writableBytes() { return writable_ ? std::span<unsigned char>{data_, length_}
                                                                : std::span<unsigned char>{}; }
    std::uint64_t length() const { return length_; }

    // Writes nothing to disk, whatever the name: an asynchronous msync
    // (FlushViewOfFile on Windows) that hands a writable mapping's changed
    // pages to the file's writeback and returns without waiting for them.
    // They are durable only once the install batch flushes the file before
    // its rename. True at once for a read-only or empty mapping; false with
    // error set (one line) when the system refuses.
    bool flush(std::string& error);

private:
    OwnedHandles handles_;
    unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
    bool writable_ = false;
};

// The file mapped read-only; empty with error set (one line) when it does
// not open or cannot be mapped.
std::optional<MappedFile> openMappedFile(const std::string& path, std::string& error);

// The file's bytes as they are now, exactly length of them, mapped read-only
// where nothing else can change them while they are read: a shared mapping
// of a file another program cuts short kills the reader with a signal, and
// one it rewrites changes under the reader's checks. On POSIX the bytes are
// copied with plain reads (a file cut short is a short read, never a
// signal) into a file made in scratchFolder and unlinked at once, which no
// other program can open; on Windows the file itself is mapped, opened
// without write sharing, so no one can write it while it is open. Empty
// with error set when it does not open, is not length bytes long, or the
// copy cannot be made (no room in scratchFolder).
std::optional<MappedFile> openStableMappedFile(const std::string& path, std::uint64_t length,
                                               const std::string& scratchFolder, std::string& error);

// The file created (or truncated) at exactly length bytes and mapped
// writable; empty with error set when that fails, including when the disk
// has no room for length bytes.
std::optional<MappedFile> createMappedFile(const std::string& path, std::uint64_t length, std::string& error);
