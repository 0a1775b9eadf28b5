#pragma once
// The manifest "update.dat": one comma-separated entry per line,
// name,packed size,unpacked size,CRC-32[,more fields ignored].

#include <cstdint>
#include <cstdio>
#include <memory>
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

// Reads the manifest line by line with text-mode rules applied here rather
// than by the platform, so both builds read it identically: CR before LF is
// dropped, a lone CR stays, 0x1A ends the file, a last line without LF counts.
// The most of update.dat an updater fetches: some 500,000 lines of a real
// release; a longer answer is cut off and taken as a failed transfer.
inline constexpr std::uint64_t kMaxManifestSize = 64ull * 1024 * 1024;

// The most entries a manifest may list, far above any real game's file
// count; a manifest listing more is refused whole.
inline constexpr std::size_t kMaxManifestEntries = 1'000'000;

class ManifestReader {
public:
    // Longer lines are skipped whole, so a broken or hostile manifest cannot
    // make memory grow without bound.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    enum class Result { Line, LineTooLong, End, ReadError };

    explicit ManifestReader(const std::string& path);
    // Reads an open stream (nullptr: one that did not open) and closes it.
    // A smaller line limit lets the fuzzer reach the limit's edges with
    // short inputs.
    explicit ManifestReader(FILE* file, std::size_t maxLineLength = kMaxLineLength);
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
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferEnd_ = 0;
};
