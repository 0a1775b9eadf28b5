#pragma once
// The updater's hidden working folder inside the game folder. Every file a
// pass works on lives here until it is installed: the packed bytes of a
// large entry (kept across runs, so a cut-off transfer resumes) and the new
// file being written. Names are keyed to the manifest entry (its name,
// packed size and CRC), so a changed entry never resumes from bytes of
// another version. At the end of a pass whatever no entry still needs is
// removed.

#include <cstdint>
#include <set>
#include <string>

#include "format/working_files.h"
#include "install/entry_files.h"


class StagingArea {
public:
    explicit StagingArea(std::string folder = workingFiles::kStagingFolder);

    // Creates the folder when missing; false when it cannot be used.
    bool prepare();

    // The staging names of an entry; packed bytes are only kept on disk for
    // entries large enough to be worth resuming. packedSize is the size in
    // full (a file under 4 GiB keeps the name it always had).
    EntryFiles filesFor(const std::string& name, std::uint64_t packedSize,
                        std::uint32_t listedCrc) const;

    // Where the bytes of one delta for the entry are staged (kept across
    // runs): keyed to the entry and to the delta's base CRC and offset, so
    // bytes of another delta are never resumed from.
    std::string deltaPathFor(const std::string& name, std::uint64_t packedSize, std::uint32_t listedCrc,
                             std::uint32_t baseCrc, std::uint64_t offset) const;

    // Marks a staging file as still needed (a transfer that may resume).
    void keep(const std::string& path);

    // Removes every file in the folder that was not kept.
    void removeUnneeded() const;

    const std::string& folder() const { return folder_; }

    // Entries whose packed size is below this restart instead of resuming.
    static constexpr std::uint64_t kResumableSize = 256 * 1024;

private:
    std::string stemFor(const std::string& name, std::uint64_t packedSize, std::uint32_t listedCrc) const;

    std::string folder_;
    std::set<std::string> kept_;
};
