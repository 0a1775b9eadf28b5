#pragma once
// The earlier versions of the release files, kept beside the update
// directory (never inside it, so it is never uploaded) for the deltas of
// the next releases: the packed copy of each version, under the SHA-256 of
// its unpacked bytes, and a list of which version each file had in each of
// the last releases.
//
//   after a release is committed: every packed copy in the update
//     directory ─► keep() ─► hard link FOLDER/<sha256>.z (a copy where the
//     file system refuses links) ─► commit() ─► FOLDER/releases, newest
//     first, at most depth releases; copies no listed release names removed
//   next release, a changed file ─► versionsOf(name) ─► unpackVersion()
//     ─► its bytes, checked against the listed size and SHA-256
//   its deltas' sections ─► releaseVersionsOf(name) ─► how far back each
//     base is
//   which versions get a delta ─► spacedVersionsOf(name): those 1, 2, 3,
//     4, 6, 8, 12, 16 releases back (isSpacedDistance), so a player far
//     behind still finds one at a few bases' cost
//
// A link costs nothing while the update directory holds the same file; once
// the packer replaces that file by rename, the link is what keeps the
// earlier version.
//
// FOLDER/releases (ASCII, LF):
//
//   quorvel-bases 1
//   release
//   version <size> <crc 8 lowercase hex> <sha256 64 lowercase hex> <name to end of line>
//   ...
//   end

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/delta_index.h"

namespace pack {

struct KeptVersion {
    FileVersion version;
    std::string packedPath;
};

class DeltaBases {
public:
    DeltaBases(std::string folder, std::size_t depth);

    // Reads FOLDER/releases; a missing folder or list is an empty one. False
    // with error set when the list is damaged.
    bool open(std::string& error);

    // The versions of name in the kept releases, newest first, each once.
    std::vector<KeptVersion> versionsOf(const std::string& name) const;

    // The same, only from the releases a spaced distance back
    // (isSpacedDistance) and at most depth back; the newest kept release is
    // newestBack releases back (1: the previous release).
    std::vector<KeptVersion> spacedVersionsOf(const std::string& name, std::size_t newestBack) const;

    // Name's version in each kept release, newest first (empty where that
    // release did not have it): how far back each version is.
    std::vector<std::optional<FileVersion>> releaseVersionsOf(const std::string& name) const;

    // Lists name's version for the release just committed, linking (or
    // copying) its packed copy into the folder unless that version is kept
    // already. False with error set on failure.
    bool keep(const std::string& name, const FileVersion& version, const std::string& packedPath,
              std::string& error);

    // Writes the list with the release keep() filled first and at most depth
    // releases in all, then removes the kept copies no listed release names.
    bool commit(std::string& error);

    // How many releases the list holds (after commit: at most depth).
    std::size_t releaseCount() const { return releases_.size(); }

private:
    struct Release {
        std::vector<std::pair<std::string, FileVersion>> files;
    };

    std::string copyPath(const FileVersion& version) const;
    // Name's versions, newest first and each once, in the kept releases
    // (by index, 0 the newest) wanted takes.
    std::vector<KeptVersion> distinctVersions(const std::string& name,
                                              const std::function<bool(std::size_t)>& wanted) const;
    bool readList(const std::string& text, std::string& error);
    void indexByName();

    std::string folder_;
    std::size_t depth_;
    std::vector<Release> releases_;  // newest first
    // releases_ by file name, so a look-up does not walk every release.
    std::unordered_map<std::string, std::vector<std::optional<FileVersion>>> byName_;
    Release added_;
};

// Whether a changed file gets a delta from its version this many releases
// back: 1, 2, 3, then every power of two and three times one (4, 6, 8, 12,
// 16 ...), so no player is more than half as far again from a base as the
// nearest base below it, and a depth of K costs about 2 log2 K deltas a
// file, not K.
bool isSpacedDistance(std::size_t releasesBack);

// The unpacked bytes of a kept version, refused (false, error set) unless
// they are exactly its listed size and SHA-256.
bool unpackVersion(const KeptVersion& kept, std::string& bytes, std::string& error);

// The version a packed copy in the update directory holds, when it unpacks
// to exactly the size and CRC-32 update.dat lists for it; its SHA-256 is
// computed from those bytes (update.dat's hash field is never read back).
// False with error set otherwise.
bool unpackListedCopy(const std::string& packedPath, std::uint64_t size, std::uint32_t crc, KeptVersion& kept,
                      std::string& bytes, std::string& error);

}  // namespace pack
