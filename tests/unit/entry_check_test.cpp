/*
 * Tests isEntryCurrent, which takes a manifest entry's name, size and CRC fields and says whether
 * the file on disk has that length and CRC-32, and checksumFile, which reads a file in pieces to
 * get both. The fixture makes a fresh temporary folder the working directory, so entries name
 * files relative to it.
 */
#include <gtest/gtest.h>

#include "base/checksum.h"
#include "format/entry_check.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace {

// cwd depends on dir being declared first, since members are built in declaration order.
class EntryCheck : public ::testing::Test {
protected:
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
};

TEST_F(EntryCheck, ComparesLengthAndCrc) {
    // 250 bytes whose CRC-32 is FFFFFFFB, the all-but-sign-bits case.
    const std::string contents = appendBytesForCrc(pseudoRandomBytes(246, 3), 0xFFFFFFFBu);
    ASSERT_EQ(crcOf(contents), 0xFFFFFFFBu);
    writeFileBytes("a.dat", contents);
    writeFileBytes("empty.dat", "");

    struct Case {
        const char* label;
        ManifestFields entry;
        bool current;
    };
    // The second field is 100 or 8 without changing the verdict, so only size and CRC are compared
    // with the file. 0xFFFFFFFB is 4294967291 unsigned and -5 as a signed 32-bit value, so the CRC
    // field matches in either spelling.
    const std::vector<Case> cases = {
        {"current, CRC negative", {"a.dat", "100", "250", "-5"}, true},
        {"current, CRC unsigned", {"a.dat", "100", "250", "4294967291"}, true},
        {"space before the size", {"a.dat", "100", " 250", "-5"}, true},
        {"fifth field ignored", {"a.dat", "100", "250", "-5", "whatever"}, true},
        {"wrong length", {"a.dat", "100", "251", "-5"}, false},
        {"wrong CRC", {"a.dat", "100", "250", "-6"}, false},
        {"CRC not a number", {"a.dat", "100", "250", "crc"}, false},
        {"missing file", {"b.dat", "100", "250", "-5"}, false},
        {"empty name", {"", "100", "250", "-5"}, false},
        {"empty file, zero CRC", {"empty.dat", "8", "0", "0"}, true},
        {"a folder is not a file", {".", "8", "0", "0"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isEntryCurrent(c.entry), c.current) << c.label;
    }
}

// The length is odd, so no even buffer size divides it and a last partial read is exercised. The
// signed CRC text then feeds isEntryCurrent as a listed entry would.
TEST_F(EntryCheck, StreamsLargeFilesAcrossChunkBoundaries) {
    // Not a multiple of any chunk size, larger than several chunks.
    const std::string contents = pseudoRandomBytes(5 * 1024 * 1024 + 12345, 11);
    writeFileBytes("big.bin", contents);
    const auto checksum = checksumFile("big.bin");
    ASSERT_TRUE(checksum.has_value());
    EXPECT_EQ(checksum->length, contents.size());
    EXPECT_EQ(checksum->crc, crcOf(contents));
    EXPECT_TRUE(isEntryCurrent(
        {"big.bin", "1", std::to_string(contents.size()), signedCrcText(crcOf(contents))}));
}

}  // namespace
