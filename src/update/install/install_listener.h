#pragma once
// What the install batch tells about the files it puts in place, so the
// state file can record them before and after each rename.

#include <cstdint>
#include <string>
#include <vector>

// A file as installed: the length and CRC-32 of the bytes put in place.
struct InstalledEntry {
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// Told of every batch: the files about to be renamed into place, then the
// ones that were (in the same order).
class InstallListener {
public:
    virtual void aboutToInstall(const std::vector<InstalledEntry>& files) = 0;
    virtual void installed(const std::vector<InstalledEntry>& files) = 0;

protected:
    ~InstallListener() = default;
};
