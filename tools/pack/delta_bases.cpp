// The kept versions: the list read at open, versions looked up newest
// first, the release just committed linked in by keep(), and commit()
// writing the list (staged, then renamed) and removing unnamed copies.
#include "pack/delta_bases.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <zlib.h>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/small_file.h"
#include "base/text.h"
#include "format/binary_delta.h"
#include "format/content_chunker.h"
#include "format/file_name_check.h"
#include "format/index_fields.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

constexpr const char* kFormatLine = "quorvel-bases 1";
constexpr const char* kListName = "releases";
// The list is read only up to this many bytes (256 MiB); a longer one makes open fail with "does
// not read".
constexpr std::size_t kListLimit = 256 * 1024 * 1024;

// Takes the fields off the front of line in order, so whatever remains after the hash field is the
// name, and it must pass isSafeFileName. The CRC must be exactly 8 lowercase hex digits and the
// hash exactly 64. On refusal, version may be partly written, but readList discards it.
bool parseVersionLine(std::string_view line, std::string& name, FileVersion& version) {
    using indexFields::nextField;
    std::string_view field, size, crc, sha;
    if (!nextField(line, field) || field != "version" || !nextField(line, size) || !nextField(line, crc) ||
        !nextField(line, sha) || !indexFields::parseNumber(size, version.size) ||
        !isLowerHex(crc, 8) || !readExactNumber(crc, version.crc, 16) || !isLowerHex(sha, 64) ||
        !isSafeFileName(std::string(line))) {
        return false;
    }
    version.sha256 = std::string(sha);
    name = std::string(line);
    return true;
}

}  // namespace

DeltaBases::DeltaBases(std::string folder, std::size_t depth) : folder_(std::move(folder)), depth_(depth) {}

std::string DeltaBases::copyPath(const FileVersion& version) const { return folder_ + "/" + version.sha256 + ".z"; }

// Every member is reset before anything else, so a failed or repeated open never mixes with an
// earlier list. A missing list is a first run with nothing kept; a damaged one clears releases_
// and skips indexByName, so no half-read release is ever looked up.
bool DeltaBases::open(std::string& error) {
    releases_.clear();
    byName_.clear();
    added_ = Release();
    std::error_code failure;
    fs::create_directories(folder_, failure);
    if (failure) {
        error = folder_ + ": " + failure.message();
        return false;
    }
    const std::string list = folder_ + "/" + kListName;
    if (!fs::exists(list, failure)) return true;
    std::string text;
    if (!readSmallFile(list, kListLimit, text)) {
        error = list + ": does not read";
        return false;
    }
    if (!readList(text, error)) {
        error = list + ": " + error;
        releases_.clear();
        return false;
    }
    indexByName();
    return true;
}

// The list is valid only when it reaches its end line, so a list cut off mid-write is refused
// rather than read as fewer releases. A version line before the first release line is refused too,
// since it would belong to no release.
bool DeltaBases::readList(const std::string& text, std::string& error) {
    std::string_view rest = text;
    std::string_view line;
    std::size_t number = 0;  // counted from 0: the format line
    const auto refuse = [&](const char* what) {
        error = "line " + std::to_string(number + 1) + ": " + what;
        return false;
    };
    for (; takeField(rest, '\n', line); ++number) {
        if (number == 0) {
            if (line != kFormatLine) return refuse("not a list of kept versions");
            continue;
        }
        if (line == "end") {
            // The end line must be the last one: the || returns true only when nothing follows it,
            // and refuse always yields false.
            return rest.empty() || refuse("bytes after the end line");
        }
        if (line == "release") {
            releases_.emplace_back();
            continue;
        }
        std::string name;
        FileVersion version;
        if (releases_.empty() || !parseVersionLine(line, name, version)) return refuse("not a version line");
        releases_.back().files.emplace_back(std::move(name), std::move(version));
    }
    return refuse("ends before its end line");
}

// Each name maps to one slot per kept release, by release index, empty where that release lacks
// the name. For example, a name in releases 0 and 2 of three gives {v0, empty, v2}. A name listed
// twice in one release keeps its later version.
void DeltaBases::indexByName() {
    byName_.clear();
    for (std::size_t i = 0; i < releases_.size(); ++i) {
        for (const auto& [name, version] : releases_[i].files) {
            auto& versions = byName_[name];
            versions.resize(releases_.size());
            versions[i] = version;
        }
    }
}

std::vector<std::optional<FileVersion>> DeltaBases::releaseVersionsOf(const std::string& name) const {
    const auto found = byName_.find(name);
    // An unknown name still gets one empty slot per release, so callers can index by release
    // without checking.
    if (found == byName_.end()) return std::vector<std::optional<FileVersion>>(releases_.size());
    return found->second;
}

std::vector<KeptVersion> DeltaBases::versionsOf(const std::string& name) const {
    return distinctVersions(name, [](std::size_t) { return true; });
}

// Release index i is newestBack + i releases back. For example, with newestBack 1 and depth 16,
// indices 0, 1, 2, 3, 5, 7, 11 and 15 pass, being 1, 2, 3, 4, 6, 8, 12 and 16 back.
std::vector<KeptVersion> DeltaBases::spacedVersionsOf(const std::string& name, std::size_t newestBack) const {
    return distinctVersions(name, [&](std::size_t release) {
        const std::size_t back = newestBack + release;
        return back <= depth_ && isSpacedDistance(back);
    });
}

std::vector<KeptVersion> DeltaBases::distinctVersions(const std::string& name,
                                                      const std::function<bool(std::size_t)>& wanted) const {
    // The releases are walked newest first, so a version held by several releases takes the place
    // of its newest one, and the later matches are skipped.
    std::vector<KeptVersion> found;
    const std::vector<std::optional<FileVersion>> byRelease = releaseVersionsOf(name);
    for (std::size_t release = 0; release < byRelease.size(); ++release) {
        const std::optional<FileVersion>& version = byRelease[release];
        if (!version || !wanted(release)) continue;
        const bool seen =
            std::any_of(found.begin(), found.end(), [&](const KeptVersion& kept) { return kept.version == *version; });
        if (!seen) found.push_back({*version, copyPath(*version)});
    }
    return found;
}

bool isSpacedDistance(std::size_t releasesBack) {
    // Zero must be refused here, since halving it would never end. Otherwise the factors of two
    // are stripped and 1 or 3 must remain: 12 becomes 3 (yes), 10 becomes 5 (no).
    if (releasesBack == 0) return false;
    while (releasesBack % 2 == 0) releasesBack /= 2;
    return releasesBack == 1 || releasesBack == 3;
}

bool DeltaBases::keep(const std::string& name, const FileVersion& version, const std::string& packedPath,
                      std::string& error) {
    const std::string target = copyPath(version);
    std::error_code failure;
    // The link costs no space. EEXIST means the copy appeared since the check, and it counts as
    // kept. Any other failure falls back to a copy.
    if (!fs::exists(target, failure) && ::link(packedPath.c_str(), target.c_str()) != 0 && errno != EEXIST) {
        // Another file system: a copy, staged so a cut-off one is never taken.
        const std::string staged = target + ".new";
        fs::remove(staged, failure);
        fs::copy_file(packedPath, staged, failure);
        if (!failure) fs::rename(staged, target, failure);
        if (failure) {
            error = target + ": " + failure.message();
            return false;
        }
    }
    // The version is listed even when its copy already existed, since the new release must still
    // name it.
    added_.files.emplace_back(name, version);
    return true;
}

bool DeltaBases::commit(std::string& error) {
    // The new release goes in front, and anything beyond depth is dropped, oldest first.
    releases_.insert(releases_.begin(), std::move(added_));
    added_ = Release();
    if (releases_.size() > depth_) releases_.resize(depth_);
    indexByName();

    std::string text = std::string(kFormatLine) + "\n";
    std::set<std::string> named;
    for (const Release& release : releases_) {
        text += "release\n";
        for (const auto& [name, version] : release.files) {
            text += "version " + unsignedDecimalText(version.size) + " " + crcHexText(version.crc) + " " +
                    version.sha256 + " " + name + "\n";
            named.insert(version.sha256 + ".z");
        }
    }
    text += "end\n";
    const std::string list = folder_ + "/" + kListName;
    const std::string staged = list + ".new";
    std::error_code failure;
    fs::remove(staged, failure);
    // The list is written beside the old one, flushed and then renamed, so the folder holds either
    // the whole old list or the whole new one.
    if (!writeNewFile(staged, 0644, text.data(), text.size(), FileFlush::Fsync)) {
        error = staged + ": " + std::strerror(errno);
        return false;
    }
    fs::rename(staged, list, failure);
    if (failure) {
        error = list + ": " + failure.message();
        return false;
    }
    // Copies are removed only after the new list is in place, so a failure earlier never leaves
    // the list naming a removed copy. Every entry other than the list and the named copies goes,
    // leftover .new files included. The first failure ends the walk.
    for (fs::directory_iterator it(folder_, failure), end; !failure && it != end; it.increment(failure)) {
        const std::string entry = it->path().filename().string();
        if (entry != kListName && named.count(entry) == 0) fs::remove(it->path(), failure);
    }
    if (failure) {
        error = folder_ + ": " + failure.message();
        return false;
    }
    return true;
}

namespace {

// The most a packed copy of size bytes can take: a chunk-cut stream adds a
// full flush (and stored blocks, for bytes that do not compress) to every
// chunk, so compressBound of the whole is not enough.
std::uint64_t packedCopyBound(std::uint64_t size) {
    constexpr std::uint64_t kPerChunk = 64;  // a chunk's own bound's constant, its flush, its block headers
    // The bound allows one extra 64 bytes for each chunk the size could be cut into, plus 64. A
    // file larger than any valid stream for this size fails the read instead of being inflated.
    return compressBound(static_cast<uLong>(size)) + (size / chunking::kMinChunk + 1) * kPerChunk + 64;
}

// Exactly size bytes inflated from the packed copy at path, or false.
bool inflateCopy(const std::string& path, std::uint64_t size, std::string& bytes) {
    std::string packed;
    if (!readSmallFile(path, packedCopyBound(size), packed)) return false;
    bytes.resize(size);
    // The output buffer is exactly size long, so a stream that inflates to more fails in
    // uncompress and one that inflates to less leaves made short. Either way the result is false.
    uLongf made = static_cast<uLongf>(bytes.size());
    const int result = uncompress(reinterpret_cast<Bytef*>(bytes.data()), &made,
                                  reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()));
    return result == Z_OK && made == size;
}

std::string overLimitText(const std::string& path) {
    return path + ": over " + unsignedDecimalText(binaryDelta::kMaxFileSize) + " bytes";
}

}  // namespace

bool unpackVersion(const KeptVersion& kept, std::string& bytes, std::string& error) {
    bytes.clear();
    // The limit is checked before any read or allocation, so a huge listed size never resizes
    // bytes.
    if (kept.version.size > binaryDelta::kMaxFileSize) {
        error = overLimitText(kept.packedPath);
        return false;
    }
    // The size is checked inside inflateCopy and the SHA-256 here. On failure bytes are cleared,
    // so a caller never works from a mismatched version.
    if (!inflateCopy(kept.packedPath, kept.version.size, bytes) || sha256Text(bytes) != kept.version.sha256) {
        error = kept.packedPath + ": does not unpack to its listed size and SHA-256";
        bytes.clear();
        return false;
    }
    return true;
}

bool unpackListedCopy(const std::string& packedPath, std::uint64_t size, std::uint32_t crc, KeptVersion& kept,
                      std::string& bytes, std::string& error) {
    bytes.clear();
    if (size > binaryDelta::kMaxFileSize) {
        error = overLimitText(packedPath);
        return false;
    }
    if (!inflateCopy(packedPath, size, bytes) ||
        crc32Update(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != crc) {
        error = packedPath + ": does not unpack to its listed size and CRC-32";
        bytes.clear();
        return false;
    }
    kept.version = FileVersion{size, crc, sha256Text(bytes)};
    kept.packedPath = packedPath;
    return true;
}

}  // namespace pack
