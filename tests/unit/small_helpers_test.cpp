#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <locale>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/folders.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace {

// A locale that groups thousands and writes a decimal comma, as a player's
// machine may well do; log lines and messages must not follow it.
struct GroupingPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class NumberText : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::locale::global(std::locale(std::locale::classic(), new GroupingPunctuation));
    }
    void TearDown() override { std::locale::global(previous_); }

private:
    std::locale previous_;
};

TEST_F(NumberText, ClassicFormWhateverTheGlobalLocale) {
    const std::vector<std::pair<long long, std::string>> decimals = {
        {0, "0"},
        {404, "404"},
        {1234567, "1234567"},
        {-2147483648LL, "-2147483648"},
        {LLONG_MIN, "-9223372036854775808"},
        {LLONG_MAX, "9223372036854775807"},
    };
    for (const auto& [value, text] : decimals) {
        EXPECT_EQ(decimalText(value), text) << value;
    }
    const std::vector<std::pair<std::uint64_t, std::string>> megabytes = {
        {0, "0.0"},
        {49'999, "0.0"},
        {50'001, "0.1"},
        {1'234'567, "1.2"},
        {999'999'999, "1000.0"},
        {5'000'000'000'000ULL, "5000000.0"},
    };
    for (const auto& [bytes, text] : megabytes) {
        EXPECT_EQ(megabytesText(bytes), text) << bytes;
    }
}

TEST(AsciiCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(lowerAscii("ReadMe.TXT"), "readme.txt");
    // Code page bytes (0xC9 is an upper-case letter in 1252) stay as they are.
    EXPECT_EQ(lowerAscii("\xC9T\xC9.DAT"), "\xC9t\xC9.dat");
    EXPECT_TRUE(equalsIgnoringAsciiCase("NUL", "nul"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC9", "\xE9"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("con", "conin$"));
}

TEST(ParentFolder, WhatComesBeforeTheLastSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data/maps/level.map", "data/maps"},
        {"level.map", ""},
        {"/key", "/"},
        {"/home/me/key", "/home/me"},
        {"\x80new/\xE9t\xE9.bin", "\x80new"},
        {"data\\maps.bin", ""},  // '\' is no separator here
    };
    for (const auto& [path, parent] : cases) {
        EXPECT_EQ(parentFolder(path), parent) << path;
    }
}

// Every field as it stands, empty ones included, nothing trimmed; once no
// separator is left, the rest stays whole and field as it was.
TEST(TextFields, SplitAtEachSeparatorAndNothingElse) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;  // what takeField splits off, in order
        std::string rest;                 // what is left when none is left
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"one", {}, "one"},
        {"a,b,c", {"a", "b"}, "c"},
        {",,", {"", ""}, ""},
        {" a , b ", {" a "}, " b "},
        {"last,", {"last"}, ""},
    };
    for (const Case& c : cases) {
        std::string_view rest = c.text;
        std::vector<std::string> fields;
        std::string_view field = "untouched";
        while (takeField(rest, ',', field)) {
            fields.emplace_back(field);
        }
        EXPECT_EQ(fields, c.fields) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
        EXPECT_EQ(field, fields.empty() ? "untouched" : fields.back()) << c.text;
    }
}

TEST(TextFields, FieldOrRestTakesAllOnceNoSeparatorIsLeft) {
    std::string_view rest = "release 5 10";
    EXPECT_EQ(takeFieldOrRest(rest, ' '), "release");
    EXPECT_EQ(takeFieldOrRest(rest, ' '), "5");
    EXPECT_EQ(takeFieldOrRest(rest, ' '), "10");
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(takeFieldOrRest(rest, ' '), "");
    // A separator at the very end leaves nothing after it.
    rest = "10 ";
    EXPECT_EQ(takeFieldOrRest(rest, ' '), "10");
    EXPECT_TRUE(rest.empty());
}

// Past 4 GiB, where a 32-bit long (Windows) would wrap: the byte written
// there is the byte read back there, in a sparse file.
TEST(SeekFile, ReachesOffsetsPastFourGigabytes) {
    TempDir dir;
    const std::string path = (dir / "sparse.bin").string();
    const std::uint64_t offset = (std::uint64_t{1} << 32) + 12345;
    {
        FileHandle file(std::fopen(path.c_str(), "wb"));
        ASSERT_TRUE(file);
        ASSERT_TRUE(seekFile(file.get(), offset));
        ASSERT_EQ(std::fputc('q', file.get()), 'q');
        ASSERT_TRUE(closeFile(file));
    }
    FileHandle file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(seekFile(file.get(), 12345));
    EXPECT_EQ(std::fgetc(file.get()), 0);
    ASSERT_TRUE(seekFile(file.get(), offset));
    EXPECT_EQ(std::fgetc(file.get()), 'q');
    EXPECT_EQ(std::fgetc(file.get()), EOF);
}

}  // namespace
