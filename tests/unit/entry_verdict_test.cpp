/*
 * Tests checkEntryBytes, which compares the packed length, length, CRC and optional SHA-256
 * measured for a fetched entry with its manifest fields and returns whether it matches plus the
 * log lines for each mismatch. It also tests compareWithListing, which works on values already
 * parsed and returns one EntryMismatch. A packed-length mismatch is logged but still matches, a
 * length mismatch suppresses the CRC line, and full 64-bit sizes in the sixth and seventh fields
 * replace the short ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/entry_verdict.h"

namespace {

// The fields of a signed entry: 100 packed, 250 unpacked, CRC -5.
const ManifestFields kEntry = {"a.dat", "100", "250", "-5", std::string(64, 'a')};

// Builds the measurements of a fetched entry; the fields not set keep EntryBytes' defaults, which
// the cases read as no failure and no hash.
EntryBytes fetched(std::uint64_t packed, std::uint64_t length, std::uint32_t crc) {
    EntryBytes bytes;
    bytes.packedLength = packed;
    bytes.length = length;
    bytes.crc = crc;
    return bytes;
}

TEST(EntryVerdict, GivesTheLogLinesOfEachMismatchInOrder) {
    const std::string pre = "Invalid Pre-Decompression Size:  Error updating a.dat";
    const std::string post = "Invalid Post-Decompression Size:  Error updating a.dat";
    const std::string crc = "Invalid Post-Decompression CRC:  Error updating a.dat";
    const std::string hash = "Invalid Post-Decompression Hash:  Error updating a.dat";
    EntryBytes overLimit = fetched(100, 250, 0xFFFFFFFBu);
    overLimit.overLimit = true;
    EntryBytes writeFailed = fetched(100, 250, 0xFFFFFFFBu);
    writeFailed.writeFailed = true;
    EntryBytes hashed = fetched(100, 250, 0xFFFFFFFBu);
    hashed.sha256 = std::string(64, 'a');
    EntryBytes wrongHash = hashed;
    wrongHash.sha256 = std::string(64, 'b');
    EntryBytes installed;  // no packed length: nothing told of it
    installed.length = 250;
    installed.crc = 0xFFFFFFFBu;

    struct Case {
        const char* label;
        EntryBytes bytes;
        ManifestFields fields;
        bool matches;
        std::vector<std::string> lines;
    };
    // Lines come out in the order packed size, size, CRC, hash. A hash computed with no fifth
    // field listed is a mismatch. A measured length of 2^32+250 is refused against the listed 250
    // though its low 32 bits agree, but matches when the seventh field gives 4294967546, which is
    // 2^32+250 in full.
    const std::vector<Case> cases = {
        {"all as listed", fetched(100, 250, 0xFFFFFFFBu), kEntry, true, {}},
        {"CRC listed unsigned", fetched(100, 250, 0xFFFFFFFBu),
         {"a.dat", "100", "250", "4294967291"}, true, {}},
        {"packed length differs: told, still installs", fetched(99, 250, 0xFFFFFFFBu), kEntry,
         true, {pre}},
        {"size field spelled otherwise: told, the value installs", fetched(100, 250, 0xFFFFFFFBu),
         {"a.dat", "100", " 250", "-5"}, true, {post}},
        {"unpacked length differs", fetched(100, 251, 0xFFFFFFFBu), kEntry, false, {post}},
        {"both lengths differ", fetched(1, 2, 0xFFFFFFFBu), kEntry, false, {pre, post}},
        {"over the limit", overLimit, kEntry, false, {post}},
        {"write failed: no CRC told", writeFailed, kEntry, false, {}},
        {"CRC differs", fetched(100, 250, 7), kEntry, false, {crc}},
        {"length and CRC differ: the length only", fetched(100, 3, 7), kEntry, false, {post}},
        {"hash as listed", hashed, kEntry, true, {}},
        {"hash differs", wrongHash, kEntry, false, {hash}},
        {"hash computed, none listed", hashed, {"a.dat", "100", "250", "-5"}, false, {hash}},
        {"4 GiB more than listed: refused, though the low 32 bits agree",
         fetched(100, (std::uint64_t{1} << 32) + 250, 0xFFFFFFFBu), kEntry, false, {post}},
        {"4 GiB and more, the sizes listed in full", fetched(100, (std::uint64_t{1} << 32) + 250, 0xFFFFFFFBu),
         {"a.dat", "100", "250", "-5", "", "100", "4294967546"}, true, {}},
        {"the sizes in full, 4 GiB short of them", fetched(100, 250, 0xFFFFFFFBu),
         {"a.dat", "100", "250", "-5", "", "100", "4294967546"}, false, {post}},
        {"the packed size in full differs: told, still installs", fetched(100, 250, 0xFFFFFFFBu),
         {"a.dat", "100", "250", "-5", "", "4294967396", "250"}, true, {pre}},
        {"installed file", installed, kEntry, true, {}},
    };
    // Both the verdict and the exact list of lines are compared, so an extra or reordered log line
    // fails a case as a wrong verdict does.
    for (const Case& c : cases) {
        const EntryVerdict verdict = checkEntryBytes(c.bytes, c.fields);
        EXPECT_EQ(verdict.matches, c.matches) << c.label;
        EXPECT_EQ(verdict.logLines, c.lines) << c.label;
    }
}

// 0x80000001 is 2147483649 unsigned and the same 32 bits as -2147483647 signed, so a listing of
// -2147483647 matches the length, and a changed length, CRC or hash each gives its own mismatch.
TEST(EntryVerdict, ComparesWithValuesAlreadyRead) {
    EntryBytes bytes;
    bytes.length = 0x80000001u;  // listed as the negative length it wraps to
    bytes.crc = 9;
    EXPECT_EQ(compareWithListing(bytes, ListedValues{-2147483647, 9, {}, std::nullopt}), EntryMismatch::None);
    EXPECT_EQ(compareWithListing(bytes, ListedValues{1, 9, {}, std::nullopt}), EntryMismatch::Length);
    EXPECT_EQ(compareWithListing(bytes, ListedValues{-2147483647, 8, {}, std::nullopt}), EntryMismatch::Crc);
    bytes.sha256 = "x";
    EXPECT_EQ(compareWithListing(bytes, ListedValues{-2147483647, 9, "y", std::nullopt}), EntryMismatch::Hash);
}

}  // namespace
