/*
 * Tests manifest reading from raw bytes to numbers. ManifestReader handles text-mode rules itself:
 * CR LF becomes LF, Ctrl-Z ends the file, line length is bounded, and it reports read errors apart
 * from the end of the file. splitFields then cuts a line into fields, and readNumberField and
 * readCrcField read them with 32-bit strtol-like rules. trueSizesOf rebuilds sizes past 4 GiB from
 * optional trailing fields, and needsFullSizes tells when those fields are required. Reader tests
 * write each manifest into a fresh TempDir and read it back line by line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/manifest.h"
#include "support/temp_dir.h"

namespace {

// The loop runs until End, so lines that come with LineTooLong or ReadError are collected too.
// Empty lines are kept, which lets cases count them.
std::vector<std::string> readAllLines(const std::string& manifestBytes) {
    TempDir dir;
    writeFileBytes(dir / "update.dat", manifestBytes);
    ManifestReader reader((dir / "update.dat").string());
    EXPECT_TRUE(reader.isOpen());
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line) != ManifestReader::Result::End) {
        lines.push_back(line);
    }
    return lines;
}

struct ReaderCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;  // as the reading loop sees them, empty ones included
};

TEST(ManifestReader, AppliesTextModeRulesItself) {
    // Only one CR directly before an LF is dropped, so CR CR LF leaves one CR and a lone or final
    // CR stays. Ctrl-Z ends the file even in the middle of a line, and NUL bytes are kept as
    // ordinary bytes.
    const std::vector<ReaderCase> cases = {
        {"empty file", "", {}},
        {"only line feeds", "\n\n\n", {"", "", ""}},
        {"LF", "a,1,2,3\nb,4,5,6\n", {"a,1,2,3", "b,4,5,6"}},
        {"CR LF reads as LF", "a,1,2,3\r\nb,4,5,6\r\n", {"a,1,2,3", "b,4,5,6"}},
        {"lone CR stays", "a\rb,1,2,3\n", {"a\rb,1,2,3"}},
        {"CR CR LF keeps one CR", "a,1,2,3\r\r\n", {"a,1,2,3\r"}},
        {"CR at the very end stays", "a,1,2,3\r", {"a,1,2,3\r"}},
        {"final line without LF", "a,1,2,3\nb,4,5,6", {"a,1,2,3", "b,4,5,6"}},
        {"Ctrl-Z ends the file", "a,1,2,3\nb,4\x1a,5,6\nc,7,8,9\n", {"a,1,2,3", "b,4"}},
        {"Ctrl-Z first", "\x1a" "a,1,2,3\n", {}},
        {"NUL bytes are ordinary", std::string("a\0b,1,2,3\n", 10), {std::string("a\0b,1,2,3", 9)}},
    };
    for (const ReaderCase& c : cases) {
        EXPECT_EQ(readAllLines(c.bytes), c.lines) << c.label;
    }
}

// The bad line is three times the limit. The reader returns LineTooLong with only the first
// kMaxLineLength bytes in line, skips the rest up to the LF, and continues with the next whole
// line.
TEST(ManifestReader, SkipsOverlongLinesWithoutHoldingThem) {
    const std::string huge(ManifestReader::kMaxLineLength * 3, 'x');
    TempDir dir;
    writeFileBytes(dir / "update.dat", "a,1,2,3\n" + huge + "\nb,4,5,6");
    ManifestReader reader((dir / "update.dat").string());
    std::string line;
    ASSERT_EQ(reader.readLine(line), ManifestReader::Result::Line);
    EXPECT_EQ(line, "a,1,2,3");
    ASSERT_EQ(reader.readLine(line), ManifestReader::Result::LineTooLong);
    EXPECT_EQ(line.size(), ManifestReader::kMaxLineLength);
    ASSERT_EQ(reader.readLine(line), ManifestReader::Result::Line);
    EXPECT_EQ(line, "b,4,5,6");
    EXPECT_EQ(reader.readLine(line), ManifestReader::Result::End);
}

TEST(ManifestReader, MissingFileDoesNotOpen) {
    TempDir dir;
    ManifestReader reader((dir / "update.dat").string());
    EXPECT_FALSE(reader.isOpen());
    std::string line;
    EXPECT_EQ(reader.readLine(line), ManifestReader::Result::End);
}

// Off Windows a folder opens but every read of it fails. The test checks that the failure is
// reported as ReadError, not mistaken for End.
TEST(ManifestReader, ReadErrorIsNotTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a manifest that opens but cannot be read";
#endif
    // A folder opens for reading here, and every read fails (EISDIR).
    TempDir dir;
    std::filesystem::create_directory(dir / "update.dat");
    ManifestReader reader((dir / "update.dat").string());
    ASSERT_TRUE(reader.isOpen());
    std::string line = "left from before";
    EXPECT_EQ(reader.readLine(line), ManifestReader::Result::ReadError);
    // The line is cleared on error, so text from an earlier call never looks like data that was
    // read.
    EXPECT_EQ(line, "");
    // Nothing more is read after the failure.
    EXPECT_EQ(reader.readLine(line), ManifestReader::Result::End);
}

// Every comma splits, spaces are kept and empty fields count. So a line with no commas gives one
// field, and an empty line gives one empty field.
TEST(SplitFields, SplitsAtEveryCommaWithoutTrimming) {
    const std::vector<std::pair<std::string, ManifestFields>> cases = {
        {"maps/a.dat,812,950,-5", {"maps/a.dat", "812", "950", "-5"}},
        {"a.dat,100, 250,7", {"a.dat", "100", " 250", "7"}},
        {"a,,,", {"a", "", "", ""}},
        {",1,2,3", {"", "1", "2", "3"}},
        {"a,1,2,3,extra,more", {"a", "1", "2", "3", "extra", "more"}},
        {"no commas", {"no commas"}},
        {"", {""}},
    };
    for (const auto& [line, fields] : cases) {
        EXPECT_EQ(splitFields(line), fields) << line;
    }
}

// Leading whitespace and one sign are accepted, reading stops at the first non-digit, no digits
// give 0, and out-of-range values saturate. For example, "2147483648" gives 2147483647 and
// "-2147483649" gives INT32_MIN.
TEST(NumberFields, ReadLikeStrtolWithA32BitLong) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"250", 250},           {" 250", 250},        {"\t+250", 250},
        {"-5", -5},             {"12abc", 12},        {"abc", 0},
        {"", 0},                {"- 5", 0},           {"2147483647", 2147483647},
        {"2147483648", 2147483647}, {"99999999999999999999999", 2147483647},
        {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN},
    };
    for (const auto& [field, value] : cases) {
        EXPECT_EQ(readNumberField(field), value) << '"' << field << '"';
    }
}

// Negative values become their 32-bit two's-complement pattern, so "-5" and "4294967291" both give
// 0xFFFFFFFB. Past the unsigned range it saturates instead: "4294967296" gives 0x7FFFFFFF and
// "-4294967291" gives 0x80000000.
TEST(NumberFields, CrcAcceptsSignedAndUnsignedForms) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"-5", 0xFFFFFFFBu},        {"4294967291", 0xFFFFFFFBu}, {"-1", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu}, {"2147483648", 0x80000000u}, {"-2147483648", 0x80000000u},
        {"7", 7u},                  {" 7", 7u},                  {"4294967296", 0x7FFFFFFFu},
        {"-4294967291", 0x80000000u}, {"x", 0u},
    };
    for (const auto& [field, value] : cases) {
        EXPECT_EQ(readCrcField(field), value) << '"' << field << '"';
    }
}

TEST(TrueSizes, FromTheLow32BitsOrListedInFull) {
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    struct Case {
        const char* label;
        ManifestFields fields;
        std::optional<TrueSizes> sizes;
    };
    // Fields two and three hold the low 32 bits of the packed and unpacked sizes. If fields six
    // and seven are both strict decimal, they are taken as the full sizes and their low bits must
    // match. For example, 4294967546 is 2^32+250, which agrees with 250, but 4294967547 has low
    // bits 251, so the entry is rejected. Any other form of these fields is ignored, and a size
    // above kMaxStatedSize or fewer than four fields gives nullopt.
    const std::vector<Case> cases = {
        {"four fields", {"a", "100", "250", "-5"}, TrueSizes{100, 250}},
        {"a negative field is its 32-bit pattern", {"a", "-1", "-2147483648", "0"},
         TrueSizes{0xFFFFFFFFu, 0x80000000u}},
        {"a hash, nothing more", {"a", "100", "250", "-5", std::string(64, 'a')}, TrueSizes{100, 250}},
        {"empty sixth and seventh fields", {"a", "100", "250", "-5", "", "", ""}, TrueSizes{100, 250}},
        {"listed in full", {"a", "100", "250", "-5", "", "100", "4294967546"}, TrueSizes{100, k4GiB + 250}},
        {"in full, small sizes too", {"a", "100", "250", "-5", "", "100", "250"}, TrueSizes{100, 250}},
        {"another size in the low bits", {"a", "100", "250", "-5", "", "100", "4294967547"}, std::nullopt},
        {"the packed size disagrees", {"a", "101", "250", "-5", "", "100", "250"}, std::nullopt},
        // Fields this updater does not know are ignored, as ever.
        {"only the sixth field", {"a", "100", "250", "-5", "", "4294967396"}, TrueSizes{100, 250}},
        {"not strict decimal", {"a", "100", "250", "-5", "", "+4294967396", "250"}, TrueSizes{100, 250}},
        {"a leading zero", {"a", "100", "250", "-5", "", "04294967396", "250"}, TrueSizes{100, 250}},
        {"text", {"a", "100", "250", "-5", "x", "big", "file"}, TrueSizes{100, 250}},
        {"over the stated limit", {"a", "0", "0", "0", "", "0", std::to_string(kMaxStatedSize + k4GiB)},
         std::nullopt},
        {"at the stated limit", {"a", "0", "0", "0", "", "0", std::to_string(kMaxStatedSize)},
         TrueSizes{0, kMaxStatedSize}},
        {"too few fields", {"a", "100", "250"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TrueSizes> sizes = trueSizesOf(c.fields);
        ASSERT_EQ(sizes.has_value(), c.sizes.has_value()) << c.label;
        if (sizes) {
            EXPECT_EQ(sizes->packed, c.sizes->packed) << c.label;
            EXPECT_EQ(sizes->unpacked, c.sizes->unpacked) << c.label;
        }
    }
    // Full sizes are needed as soon as either size reaches 2^32. Both sizes at 2^32-1 still fit in
    // the low fields.
    EXPECT_FALSE(needsFullSizes(TrueSizes{k4GiB - 1, k4GiB - 1}));
    EXPECT_TRUE(needsFullSizes(TrueSizes{100, k4GiB}));
    EXPECT_TRUE(needsFullSizes(TrueSizes{k4GiB, 100}));
}

}  // namespace
