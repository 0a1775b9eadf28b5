#pragma once
// The one check of bytes against the manifest entry that lists them, the
// same whichever way the bytes came: fetched as one zlib stream, assembled
// from chunks, or already installed:
//
//   what the bytes came to (lengths, CRC-32, SHA-256 when computed)
//     + the entry's fields ─► length ─► CRC-32 ─► SHA-256 ─► verdict
//                          └► the log lines of an entry that failed them
//
// Pure: it reads no file and writes no log; the caller does either.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/manifest.h"

// What the bytes came to.
struct EntryBytes {
    // Fetched bytes only: the packed length, told when it is not the listed one.
    std::optional<std::uint64_t> packedLength;
    std::uint64_t length = 0;  // unpacked
    std::uint32_t crc = 0;
    std::optional<std::string> sha256;  // lowercase hex, when computed
    bool overLimit = false;    // output past the listed size was refused
    bool writeFailed = false;  // the bytes did not all reach their file
};

// The values an entry lists, as numbers.
struct ListedValues {
    std::int32_t length = 0;  // the low 32 bits, signed (listedLength)
    std::uint32_t crc = 0;
    std::string sha256;  // compared only with bytes whose SHA-256 was computed
    // The length in full (trueSizesOf); when told, the length must be it,
    // not only agree in its low 32 bits.
    std::optional<std::uint64_t> size;
};

// Fields 3, 4 and 5 read the way the manifest has always been read, and
// the length in full (fields 6 and 7 where listed; sizes that disagree
// match no bytes).
ListedValues listedValuesOf(const ManifestFields& fields);

enum class EntryMismatch {
    None,
    Length,  // another length, or the bytes were cut short (refused, not written)
    Crc,
    Hash,
};

// The first of length, CRC-32 and SHA-256 the bytes do not match.
EntryMismatch compareWithListing(const EntryBytes& bytes, const ListedValues& listed);

struct EntryVerdict {
    bool matches = false;
    // "Invalid ...:  Error updating NAME", in the order the log gives them.
    std::vector<std::string> logLines;
};

// The sizes are told as the fields spell them (text against text); what
// matches is decided by their values.
EntryVerdict checkEntryBytes(const EntryBytes& bytes, const ManifestFields& fields);
