#pragma once
// Modes of what a static web server, often running as another user, must
// read: folders searchable and files readable by everyone, set exactly
// whatever the umask. POSIX only.

#include <sys/types.h>

#include <string>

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
