#pragma once
// The manifest "update.dat": one comma-separated entry per line,
// name,packed size,unpacked size,CRC-32[,SHA-256[,packed in full,unpacked in full]].
//
//   line ─► splitFields ─► fields 2..4 read leniently (readNumberField,
//     readCrcField) ─► trueSizesOf: the low 32 bits, or fields 6 and 7
//     where a size of 4 GiB or more needs them

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ManifestFields = std::vector<std::string>;

// Splits a line at every comma. Fields are not trimmed; the text after the
// last comma (possibly empty) is the last field.
ManifestFields splitFields(const std::string& text);

// Reads a field as strtol would in base 10 with a 32-bit long: leading white
// space, optional sign, digits up to the first non-digit, 0 when there are no
// digits, clamped to the signed 32-bit range.
std::int32_t readNumberField(const std::string& field);

// Reads a CRC field. Like readNumberField, but an unsigned value from
// 2147483648 to 4294967295 is taken as its 32-bit pattern, so writing the CRC
// either way (-5 or 4294967291) names the same checksum.
std::uint32_t readCrcField(const std::string& field);

// True for exactly 64 lowercase hex digits, the form of the fifth field
// (the SHA-256 a signed manifest lists).
bool isSha256Field(const std::string& field);

// The sizes an entry stands for, in full. Fields 2 and 3 hold only the low
// 32 bits (written as signed, as the manifest always has); a file whose
// packed or unpacked size is 4 GiB or more also lists both in full as
// fields 6 and 7, after its SHA-256 (or an empty fifth field). Updaters
// that know only four or five fields ignore them.
struct TrueSizes {
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
};

// The largest size fields 6 and 7 may state (1 TiB).
inline constexpr std::uint64_t kMaxStatedSize = std::uint64_t{1} << 40;

// True when fields 6 and 7 both read as strict decimal numbers (digits
// only, no leading zero): the line states its sizes in full, given in full.
bool statesFullSizes(const ManifestFields& fields, TrueSizes& full);

// The sizes a line lists: fields 6 and 7 when they state them, else fields
// 2 and 3 as unsigned 32-bit values. Empty for a line of fewer than four
// fields, and for full sizes past kMaxStatedSize or whose low 32 bits are
// not those of fields 2 and 3: such a line is no entry.
std::optional<TrueSizes> trueSizesOf(const ManifestFields& fields);

// How far past a line's packed size an updater takes a file's packed bytes:
// bytes after the end of the zlib stream are counted (they show as a wrong
// packed size), not kept; past this many over the listed packed size the
// transfer is ended, so an answer that inflates to nothing still ends.
inline constexpr std::uint64_t kPackedSizeAllowance = 64 * 1024;

// True when a size needs fields 6 and 7 to be told whole.
bool needsFullSizes(const TrueSizes& sizes);

// True when an index (update.idx, update.delta) that gives a file this
// unpacked size agrees with the line: the size in full, spelled in field 3
// as the manifest spells it. Anything else is refused before a fetch.
bool listsUnpackedSize(const ManifestFields& fields, std::uint64_t size);

// Reads the manifest line by line with text-mode rules applied here rather
// than by the platform, so both builds read it identically: CR before LF is
// dropped, a lone CR stays, 0x1A ends the file, a last line without LF counts.
// The most of update.dat an updater fetches: some 500,000 lines of a real
// release; a longer answer is cut off and taken as a failed transfer.
inline constexpr std::uint64_t kMaxManifestSize = 64ull * 1024 * 1024;

// The most entries a manifest may list, far above any real game's file
// count; a manifest listing more (lines that are not empty) is refused
// whole.
inline constexpr std::size_t kMaxManifestEntries = 1'000'000;

// "update.dat refused: more than 1000000 entries", the one line a refused
// manifest is told by (the updater's log, the deployment check's row).
std::string manifestOverEntryLimitText();

class ManifestReader {
public:
    // Longer lines are skipped whole, so a broken or hostile manifest cannot
    // make memory grow without bound.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;
    // Bytes read from the file at a time.
    static constexpr std::size_t kReadSize = 64 * 1024;

    enum class Result { Line, LineTooLong, End, ReadError };

    explicit ManifestReader(const std::string& path);
    // Reads an open stream (nullptr: one that did not open) and closes it.
    // A smaller line limit and read size let the fuzzer reach the limit's
    // edges and the refills between reads with short inputs.
    explicit ManifestReader(FILE* file, std::size_t maxLineLength = kMaxLineLength,
                            std::size_t readSize = kReadSize);
    ~ManifestReader();
    ManifestReader(const ManifestReader&) = delete;
    ManifestReader& operator=(const ManifestReader&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // Line: line holds the next line (possibly empty). LineTooLong: a line
    // was skipped; line holds its first bytes. End: nothing more to read.
    // ReadError: a read failed; the line it was in is dropped (line is
    // empty) and nothing more is read (End from then on).
    Result readLine(std::string& line);

private:
    int nextByte();

    FILE* file_ = nullptr;
    bool ended_ = false;
    std::size_t maxLineLength_;
    std::size_t readSize_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferEnd_ = 0;
};
