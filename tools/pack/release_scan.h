#pragma once
// Finds the files of a release folder and refuses, up front, everything that
// update.dat cannot list or the updater would not install.

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// update.dat holds sizes as signed 32-bit numbers.
inline constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFF;

struct ReleaseFile {
    // Relative to the release folder, '/' separated: the name in update.dat.
    std::string name;
    // What to read: the file itself, or for a symbolic link its real target
    // inside the release folder.
    std::string sourcePath;
    std::uint64_t size = 0;
};

struct ReleaseScan {
    std::vector<ReleaseFile> files;  // sorted by name, bytewise
    // One message per refused file or folder, naming it and the cause.
    std::vector<std::string> refusals;
};

// Why update.dat cannot list this name, or an empty string when it can.
std::string nameProblem(const std::string& name);

// Walks the folder recursively. Folders themselves are not listed, so empty
// ones leave no trace.
ReleaseScan scanRelease(const std::string& releaseDir);

}  // namespace pack
