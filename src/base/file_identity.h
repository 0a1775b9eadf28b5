#pragma once
// What a file is on disk without reading it: its size, its modification and
// change times and which file it is (device and inode, or volume and file
// index). Equal identities taken at two times mean nothing wrote, truncated,
// renamed over or replaced the file in between, except within one tick of
// the file system's clock (see the verification journal).
//
//   open stream / path ─► fstat or GetFileInformationByHandle ─► FileIdentity
//
// Defined by the program (file_identity_linux.cpp or _win32.cpp, in the
// library quorvel_file_identity), not by quorvel_base, so a test build can
// link another source.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

struct FileIdentity {
    std::uint64_t size = 0;
    // Nanoseconds since 1970 (UTC), to the file system's resolution.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // The device or volume, and the file's number on it.
    std::uint64_t volume = 0;
    std::uint64_t fileId = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file an open stream reads. Empty when the system
// cannot tell, or the stream is not a regular file.
std::optional<FileIdentity> identityOfOpenFile(std::FILE* file);

// The identity of a folder (the game folder a journal belongs to). Empty
// when it does not open or is not a folder.
std::optional<FileIdentity> identityOfFolder(const std::string& path);
