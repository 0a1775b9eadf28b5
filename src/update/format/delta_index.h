#pragma once
// The delta index "update.delta" beside update.dat: for every file of the
// release that changed, the binary deltas that rebuild it from its versions
// in recent releases, each named by the size, CRC-32 and SHA-256 of the
// base it applies to, and where its bytes lie in a delta file of the update
// directory, update.deltas/<SHA-256 of that file's bytes>. Each delta is
// fetched as a single byte range; deltas that lie side by side can be
// fetched as one.
//
//   publisher: each changed file's earlier versions ─► makeBinaryDelta
//              ─► DeltaIndex ─► formatDeltaIndex ─► update.delta (format 2)
//   updater:   update.delta (format 1 or 2) ─► readDeltaIndex (strict,
//              bounded) ─► DeltaIndex ─► the delta whose base is the
//              installed copy ─► a range of update.deltas/<hex>
//
// Kept apart from update.idx so that updaters which read only the chunk
// index never see it and go on using chunk ranges.
//
// The text format (ASCII, LF, one space between fields):
//
//   quorvel-deltas 2                                  (or quorvel-deltas 1)
//   file <size> <crc 8 lowercase hex> <sha256 64 lowercase hex> <delta count>
//        <delta file 64 lowercase hex> <name to end of line>      (one line)
//   delta <base size> <base crc> <base sha256> <offset> <length> <sha256 of the delta>
//   ...                        (exactly <delta count> delta lines per file)
//   end <file count> <delta count over all files>
//
// Files are listed in byte order of their names, each name once; a file
// line repeats what update.dat lists for the new version. Numbers are
// decimal without sign or leading zeros. In format 1 a file's deltas run
// back to back from offset 0 of a delta file of its own; in format 2 they
// lie anywhere in their delta file (the publisher puts a whole release's
// deltas in one), never overlapping one another. Both are read; format 2 is
// written.
//
// The reader trusts nothing: it refuses (returns false, out left empty) an
// index of another version, any line it does not understand, an unsafe or
// repeated name, a file with no delta or more than the limit, a base listed
// twice or equal to the new version, deltas of one file that overlap or end
// past 2^64 (format 1: that do not run contiguously from offset 0), a delta
// shorter than any zstd frame with a checksum or longer than zstd's bound
// for the new version, a size beyond what a delta can span, counts beyond
// the limits, and anything after the end line.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace deltaIndex {
inline constexpr const char* kIndexName = "update.delta";
// What the publisher writes; the reader also takes kFormat1Line.
inline constexpr const char* kFormatLine = "quorvel-deltas 2";
inline constexpr const char* kFormat1Line = "quorvel-deltas 1";
// The folder of the delta files, each named by 64 hex digits.
inline constexpr const char* kDeltaFolder = "update.deltas";
}  // namespace deltaIndex

// One version of a file: what a delta's base must be, or what it makes.
struct FileVersion {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string sha256;  // 64 lowercase hex digits

    bool operator==(const FileVersion&) const = default;
};

struct IndexedDelta {
    FileVersion base;
    // Where the delta's zstd frame sits in the file's delta file.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Of the frame's own bytes: checked before they reach the decompressor,
    // so that in a signed release only the publisher's frames are decoded.
    std::string sha256;  // 64 lowercase hex digits
};

struct DeltaFile {
    FileVersion target;
    // The delta file's name in deltaIndex::kDeltaFolder (64 lowercase hex).
    std::string deltaFile;
    std::vector<IndexedDelta> deltas;  // never overlapping in the delta file
};

struct DeltaIndex {
    // Keyed by the name exactly as update.dat lists it.
    std::map<std::string, DeltaFile> files;
};

struct DeltaIndexLimits {
    std::uint64_t maxIndexBytes = 32ull * 1024 * 1024;
    std::size_t maxFiles = 65536;
    std::size_t maxDeltasPerFile = 16;
    std::size_t maxDeltasTotal = 1u << 20;
};

// The path of a file's deltas inside the update directory.
std::string deltaFilePath(const DeltaFile& file);

// Strict, bounded read (see the top of this file). False with error set to
// one line saying what is wrong (for the log); out is then empty.
bool readDeltaIndex(const std::string& path, const DeltaIndexLimits& limits, DeltaIndex& out, std::string& error);

// The same read of index text already in memory.
bool parseDeltaIndex(std::string_view text, const DeltaIndexLimits& limits, DeltaIndex& out, std::string& error);

// Checks one file's entry as the reader of format 2 does (everything but its
// name).
bool checkDeltaFile(const DeltaFile& file, const DeltaIndexLimits& limits, std::string& error);

// The index as text, every entry and name checked first; false with error
// set when one fails.
bool formatDeltaIndex(const DeltaIndex& index, std::string& text, std::string& error);
