#pragma once
// What the updater remembers between runs, in one small file in its staging
// folder (workingFiles::kInstallState): every file it installed, with the
// length and CRC-32 it installed, and for signed updates the highest release
// number verified and the latest signing time seen.
//
//   pass installs a file ─► record(name, length, crc), and the folders made
//   manifest read       ─► files recorded but no longer listed ─► dropped files
//   signed statement    ─► highest release / latest signing time
//   end of pass         ─► written whole: staged, flushed, renamed
//
// Read leniently: a missing or damaged file, or any line not understood,
// reads as nothing recorded (for that line), never as an error.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "format/working_files.h"

struct InstalledFile {
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

struct InstallState {
    // Keyed by the name exactly as the manifest listed it.
    std::map<std::string, InstalledFile> files;
    // Folders the updater created for the files it installed (only these
    // are removed once a dropped file leaves them empty).
    std::set<std::string> folders;
    // Set once a signed release was verified.
    std::optional<std::uint64_t> highestRelease;
    // Seconds since 1970 (UTC) of the latest signature verified; 0: none.
    std::int64_t latestSigningTime = 0;
};

InstallState readInstallState(const std::string& path = workingFiles::kInstallState);

// The same reading of the file's bytes (the first 16 MiB of them) in memory.
InstallState parseInstallState(std::string_view text);

// The file's bytes for state: what writeInstallState stages. Names that
// cannot be written (empty, or holding a line break) are left out.
std::string installStateText(const InstallState& state);

// Atomic: a kill leaves either the old state file or the new one.
bool writeInstallState(const InstallState& state,
                       const std::string& path = workingFiles::kInstallState);
