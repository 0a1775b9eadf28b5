// The state file: what is written reads back the same, and a damaged file
// reads as what it still says clearly, never more.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "install/game_folder.h"
#include "install/install_state.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Turns a state into text so that EXPECT_EQ can compare a state read back with the one written.
// The signing time shows only when highestRelease is set. The CRC is shown in decimal, so a file
// read as 0000abcd prints 43981.
std::string describe(const InstallState& state) {
    std::string text;
    if (state.highestRelease) {
        text += "release " + std::to_string(*state.highestRelease) + " at " +
                std::to_string(state.latestSigningTime) + "\n";
    }
    for (const auto& [name, file] : state.files) {
        text += "file [" + name + "] " + std::to_string(file.length) + " " +
                std::to_string(file.crc) + "\n";
    }
    for (const std::string& folder : state.folders) {
        text += "folder [" + folder + "]\n";
    }
    return text;
}

// The file starts with an old entry, so matching the exact bytes afterwards shows that the write
// replaces the file rather than appending to it.
TEST(InstallStateFile, WritesTheDocumentedLinesAndReadsThemBack) {
    TempDir dir;
    const std::string path = (dir / "state").string();
    writeFileBytes(path, "quorvel-state 1\nfile 1 00000001 replaced\n");
    InstallState state;
    state.files["readme.txt"] = {27, 0xF00DCAFEu};
    state.files["data/levels/level one.map"] = {68000, 0};
    state.files["empty.cfg"] = {0, 0x12u};
    // The 5000000000 length needs more than 32 bits. UINT64_MAX and a signing time of -1 check
    // that both extremes are written as they are.
    state.files["huge.pak"] = {5'000'000'000ull, 0xFFFFFFFFu};
    state.folders = {"data", "data/levels"};
    state.highestRelease = UINT64_MAX;
    state.latestSigningTime = -1;

    ASSERT_TRUE(writeInstallState(state, path));

    // Files come out sorted by name, with the length in decimal, the CRC as eight zero-padded
    // lowercase hex digits, and the name last, so names may hold spaces. Folders follow the files.
    EXPECT_EQ(readFileBytes(path),
              "quorvel-state 1\n"
              "release 18446744073709551615 -1\n"
              "file 68000 00000000 data/levels/level one.map\n"
              "file 0 00000012 empty.cfg\n"
              "file 5000000000 ffffffff huge.pak\n"
              "file 27 f00dcafe readme.txt\n"
              "folder data\n"
              "folder data/levels\n");
    EXPECT_EQ(describe(readInstallState(path)), describe(state));
    // Only "state" remains in the folder, so the write leaves no temporary or backup file beside
    // it.
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{"state"});

    // Nothing recorded: only the first line, no release line.
    ASSERT_TRUE(writeInstallState(InstallState{}, path));
    EXPECT_EQ(readFileBytes(path), "quorvel-state 1\n");
    EXPECT_EQ(describe(readInstallState(path)), "");
}

TEST(InstallStateFile, AFolderThatCannotHoldItIsAFailedWrite) {
    TempDir dir;
    // The folder "missing" does not exist. The write has to report failure rather than create the
    // folder.
    EXPECT_FALSE(writeInstallState(InstallState{}, (dir / "missing/state").string()));
}

struct DamagedCase {
    const char* name;
    std::string text;
    // The expected text is in describe() form, so an empty string means nothing was recovered.
    std::string expected;  // as describe() gives it
};

const std::string kHeader = "quorvel-state 1\n";

// Any header other than the exact first line, including one with a CR or one cut before its LF,
// makes the whole file read as empty. In the mixed case each bad line is skipped on its own, and
// only the last two lines count: a signed or space-led length, a CRC that is not eight lowercase
// hex digits, an empty name, a length past 64 bits, or a release line without exactly two plain
// numbers is dropped.
const DamagedCase kDamagedCases[] = {
    {"Empty", "", ""},
    {"OtherVersion", "quorvel-state 2\nfile 1 00000001 a\n", ""},
    {"NoFirstLine", "file 1 00000001 a\n", ""},
    {"FirstLineWithCr", "quorvel-state 1\r\nfile 1 00000001 a\n", ""},
    {"OnlyTheFirstLineCut", "quorvel-state 1", ""},
    {"BinaryGarbage", std::string("\0\xff\x1a\n", 4) + kHeader + "file 1 00000001 a\n", ""},
    {"BadLinesSkippedGoodOnesKept",
     kHeader + "file x 00000001 a\n" + "file 1 0000001 b\n" + "file 1 0000000g c\n" +
         "file 1 ABCDEF01 d\n" + "file 1 00000001\n" + "file 1 00000001 \n" +
         "file -1 00000001 e\n" + "file +1 00000001 f\n" +
         "file 18446744073709551616 00000001 g\n" + "file  1 00000001 h\n" + "release 5\n" +
         "release x 7\n" + "release 5 7 extra\n" + "release -5 7\n" + "folder\n" +
         "something else\n" + "\n" + "file 3 0000abcd good name\n" + "folder kept folder\n",
     "file [good name] 3 43981\nfolder [kept folder]\n"},
    {"LaterLineOfANameWins", kHeader + "file 1 00000001 a\nfile 2 00000002 a\n", "file [a] 2 2\n"},
    {"CutLastLineDropped", kHeader + "file 1 00000001 whole\nfile 2 00000002 cu",
     "file [whole] 1 1\n"},
    {"CrLfLineEndsKeepTheCrInTheName", kHeader + "file 1 00000001 a\r\n",
     "file [a\r] 1 1\n"},
    {"Release", kHeader + "release 5 1700000000\n", "release 5 at 1700000000\n"},
};

// Google Test uses this to print a failing parameter by its case name instead of dumping the
// struct's bytes.
void PrintTo(const DamagedCase& damaged, std::ostream* out) { *out << damaged.name; }

class DamagedStateFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedStateFile, ReadsAsWhatItStillSaysClearly) {
    TempDir dir;
    const std::string path = (dir / "state").string();
    writeFileBytes(path, GetParam().text);
    EXPECT_EQ(describe(readInstallState(path)), GetParam().expected);
}

// Each case's name becomes part of its test name. That is why the names are single identifiers
// with no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedStateFile, ::testing::ValuesIn(kDamagedCases),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(InstallStateFile, MissingFileAndFolderReadAsNothingRecorded) {
    TempDir dir;
    EXPECT_EQ(describe(readInstallState((dir / "state").string())), "");
    // Reading a folder as though it were the state file gives an empty state, the same as a
    // missing file.
    EXPECT_EQ(describe(readInstallState(dir.path().string())), "");
}

TEST(InstallStateFile, ReadsNoFurtherThanSixteenMebibytes) {
    TempDir dir;
    const std::string path = (dir / "state").string();
    const std::string filler = "padding line that means nothing to the reader\n";
    std::string text = kHeader + "file 1 00000001 early\n";
    // Padding continues until the text is at least 16 MiB long, so the "late" line starts at or
    // beyond that bound. Only "early" should be read.
    while (text.size() < 16u * 1024 * 1024) {
        text += filler;
    }
    text += "file 2 00000002 late\n";
    writeFileBytes(path, text);
    EXPECT_EQ(describe(readInstallState(path)), "file [early] 1 1\n");
}

// Names are compared as the file system compares them: a case or separator
// difference that reaches the same file must give the same key.
TEST(FileNameKey, EqualExactlyWhenTheFileSystemFindsOneFile) {
    TempDir dir;
    writeFileBytes(dir / "Data.pak", "x");
    writeFileBytes(dir / "sub" / "f", "x");
    // Whether the file system folds case, or treats a backslash as a separator, is found out at
    // run time. The key comparisons must then agree with what the file system actually did.
    const bool foldsCase = fs::exists(dir / "data.pak");
    const bool backslashSeparates = fs::exists(dir / "sub\\f");
    EXPECT_EQ(fileNameKey("Data.pak") == fileNameKey("data.pak"), foldsCase);
    EXPECT_EQ(fileNameKey("sub/f") == fileNameKey("sub\\f"), backslashSeparates);
    // Names that differ by a real character must always give different keys.
    EXPECT_NE(fileNameKey("data.pak"), fileNameKey("data.pal"));
}

}  // namespace
