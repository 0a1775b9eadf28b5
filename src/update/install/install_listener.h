#pragma once
// What the install batch tells about the files it puts in place, so the
// state file can record them before and after each rename, and the
// verification journal the identity of the bytes that were verified.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/file_system_clock.h"

// A file as installed: the length and CRC-32 of the bytes put in place.
struct InstalledEntry {
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    // Their SHA-256 (lowercase hex) when the install checked it against the
    // listed one; empty otherwise.
    std::string sha256;
    // Told after the rename only: the identity of the verified bytes, taken
    // of the staged file before its rename and found unchanged under its
    // name after it (see installed_identity.h). Empty when it could not be
    // taken, was racy, or changed in between: then nothing vouches for the
    // file, and the next start reads it.
    std::optional<TakenIdentity> identity;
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
