// update.delta read and written: format 2 (a release's deltas anywhere in
// one delta file) and format 1 (each file's deltas back to back in a file
// of its own, as earlier publishers wrote them), and what either refuses.
#include <gtest/gtest.h>

#include <string>

#include "format/delta_index.h"
#include "support/replaced_text.h"
#include "support/temp_dir.h"

namespace {

// Each SHA-256 field takes 64 lower-case hex characters.
const std::string kShaNew(64, 'a');
const std::string kShaOld1(64, 'b');
const std::string kShaOld2(64, 'c');
// The delta file name holds all sixteen hex digits and is 64 characters long.
const std::string kDeltaFileA = "0123456789abcdef" + std::string(48, 'd');
const std::string kDeltaFileB(64, 'e');
const std::string kFrame1(64, '1');
const std::string kFrame2(64, '2');
const std::string kFrame3(64, '3');

// "bin/game.exe" with deltas from two earlier versions, "data/b.pak" with
// one from an empty file; b's delta in bFile at bOffset.
std::string indexText(const std::string& format, const std::string& secondOffset, const std::string& bFile,
                      const std::string& bOffset) {
    // Lines are: the format line; file with size, CRC, SHA-256, delta count, delta file name and
    // path; delta with base size, CRC, SHA-256, offset, length and the delta's own SHA-256; and
    // end with the file and delta counts. The path is the last field, so it may hold a space.
    return format + "\n"
           "file 300000 0badf00d " + kShaNew + " 2 " + kDeltaFileA + " bin/game.exe\n"
           "delta 299000 12345678 " + kShaOld1 + " 0 4000 " + kFrame1 + "\n"
           "delta 250000 ffffffff " + kShaOld2 + " " + secondOffset + " 61000 " + kFrame2 + "\n"
           "file 20 00000001 " + kShaOld1 + " 1 " + bFile + " data/b pak\n"
           "delta 0 00000000 " + kShaOld2 + " " + bOffset + " 29 " + kFrame3 + "\n"
           "end 2 3\n";
}

// Each file's deltas back to back in a file of its own.
std::string format1Index() { return indexText("quorvel-deltas 1", "4000", kDeltaFileB, "0"); }

// The same deltas in one release's delta file: the section of deltas from
// the previous release (game.exe's at 0, b pak's at 4000), then game.exe's
// from two releases back.
std::string validIndex() { return indexText("quorvel-deltas 2", "4029", kDeltaFileA, "4000"); }

struct RefusedCase {
    const char* what;
    std::string text;
    const char* expected;
};

template <std::size_t N>
void expectRefused(const RefusedCase (&cases)[N]) {
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaIndex index;
        std::string error;
        // The real limits, so every case fails on its text and not on a cap.
        EXPECT_FALSE(parseDeltaIndex(c.text, DeltaIndexLimits(), index, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // A refused index leaves no files behind.
        EXPECT_TRUE(index.files.empty());
    }
}

TEST(DeltaIndex, ReadsWhatItWrites) {
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(parseDeltaIndex(validIndex(), DeltaIndexLimits(), index, error)) << error;
    ASSERT_EQ(index.files.size(), 2u);

    const DeltaFile& game = index.files.at("bin/game.exe");
    EXPECT_EQ(game.target, (FileVersion{300000, 0x0badf00d, kShaNew}));
    // The delta file path is update.deltas/ followed by the listed name.
    EXPECT_EQ(deltaFilePath(game), "update.deltas/" + kDeltaFileA);
    ASSERT_EQ(game.deltas.size(), 2u);
    EXPECT_EQ(game.deltas[1].base, (FileVersion{250000, 0xffffffff, kShaOld2}));
    // In format 2 game.exe's second delta starts at 4029, just after b pak's 29 bytes at 4000.
    EXPECT_EQ(game.deltas[1].offset, 4029u);
    EXPECT_EQ(game.deltas[1].length, 61000u);
    EXPECT_EQ(game.deltas[1].sha256, kFrame2);
    EXPECT_EQ(index.files.at("data/b pak").deltas.at(0).base.size, 0u);
    EXPECT_EQ(deltaFilePath(index.files.at("data/b pak")), deltaFilePath(game)) << "one delta file for both";

    std::string text;
    ASSERT_TRUE(formatDeltaIndex(index, text, error)) << error;
    // Formatting gives back the parsed text byte for byte.
    EXPECT_EQ(text, validIndex());

    TempDir dir;
    writeFileBytes(dir / "update.delta", text);
    DeltaIndex fromFile;
    ASSERT_TRUE(readDeltaIndex((dir / "update.delta").string(), DeltaIndexLimits(), fromFile, error)) << error;
    EXPECT_EQ(fromFile.files.size(), 2u);
}

TEST(DeltaIndex, RefusesWhatItDoesNotMake) {
    const std::string valid = validIndex();
    // Each case changes one field of the valid index, and the expected text is part of the error.
    // In "ending past 2^64", 18446744073709500000 plus 61000 goes beyond 18446744073709551616. In
    // "one delta inside another", 3999 to 65000 overlaps 0 to 4000. In "listed after the one it
    // overlaps", delta 0 moves to 65000, inside delta 1's 4029 to 65029. The window cases use
    // 2147483648, which is 2^31.
    const RefusedCase cases[] = {
        {"empty", "", "ends before its end line"},
        {"another version", replacedOnce(valid, "quorvel-deltas 2", "quorvel-deltas 3"), "line 1: not a delta index"},
        {"no version", replacedOnce(valid, "quorvel-deltas 2", "quorvel-deltas"), "line 1: not a delta index"},
        {"cut off before the end line", valid.substr(0, valid.find("end ")), "ends before its end line"},
        {"cut off in a line", valid.substr(0, valid.size() - 1), "cut off in a line"},
        {"a line after the end", valid + "end 2 3\n", "bytes after the end line"},
        {"end counts", replacedOnce(valid, "end 2 3", "end 2 2"), "end line does not match"},
        {"a leading zero", replacedOnce(valid, " 0 4000 ", " 00 4000 "), "line 3: not a delta line"},
        {"upper-case hex", replacedOnce(valid, "0badf00d", "0BADF00D"), "line 2: not a file line"},
        {"a short SHA-256", replacedOnce(valid, " " + kShaOld1 + " 0 4000", " " + kShaOld1.substr(1) + " 0 4000"),
         "not a delta line"},
        {"a delta file name that is not hex", replacedOnce(valid, kDeltaFileA, "../" + kDeltaFileA.substr(3)),
         "not a file line"},
        {"a delta without its SHA-256", replacedOnce(valid, " 0 4000 " + kFrame1, " 0 4000"),
         "line 3: not a delta line"},
        {"an unsafe name", replacedOnce(valid, "bin/game.exe", "../game.exe"), "unsafe file name"},
        {"names out of order", replacedOnce(valid, "data/b pak", "a.pak"), "out of order"},
        {"no delta", replacedOnce(valid, " 1 " + kDeltaFileA + " data", " 0 " + kDeltaFileA + " data"),
         "delta count 0"},
        {"more deltas than lines", replacedOnce(valid, " 2 " + kDeltaFileA, " 3 " + kDeltaFileA), "not a delta line"},
        {"one delta inside another", replacedOnce(valid, " 4029 61000", " 3999 61000"),
         "line 4: bin/game.exe: delta 1 overlaps delta 0"},
        {"the same range twice", replacedOnce(valid, " 4029 61000", " 0 61000"), "delta 1 overlaps delta 0"},
        {"listed after the one it overlaps", replacedOnce(valid, " 0 4000 ", " 65000 4000 "),
         "delta 0 overlaps delta 1"},
        {"ending past 2^64", replacedOnce(valid, " 4029 61000", " 18446744073709500000 61000"),
         "delta 1: ends past 2^64"},
        {"an offset past 2^64", replacedOnce(valid, " 4029 61000", " 18446744073709551616 61000"),
         "line 4: not a delta line"},
        {"shorter than a frame", replacedOnce(valid, " 4000 29", " 4000 12"), "delta 0 of length 12"},
        {"longer than zstd's bound", replacedOnce(valid, " 4000 29", " 4000 1000"), "delta 0 of length 1000"},
        {"a base twice", replacedOnce(valid, " " + kShaOld2 + " 4029", " " + kShaOld1 + " 4029"),
         "another delta's"},
        {"the new version as base", replacedOnce(valid, " " + kShaOld2 + " 4000 29", " " + kShaOld1 + " 4000 29"),
         "its base is the new version"},
        {"a file beyond the window", replacedOnce(valid, "file 300000", "file 2147483648"),
         "beyond what a delta spans"},
        {"a base beyond the window", replacedOnce(valid, "delta 299000", "delta 2147483648"), "a base no delta spans"},
    };
    expectRefused(cases);
}

// Directories written by earlier publishers keep working: format 1 is read
// with its own rule, each file's deltas back to back from offset 0, and
// written again as format 2.
TEST(DeltaIndex, ReadsFormat1WithItsBackToBackRule) {
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(parseDeltaIndex(format1Index(), DeltaIndexLimits(), index, error)) << error;
    // In format 1 the second offset is 4000, right after the first delta's 4000 bytes, in a file
    // of game.exe's own.
    EXPECT_EQ(index.files.at("bin/game.exe").deltas[1].offset, 4000u);
    EXPECT_EQ(deltaFilePath(index.files.at("data/b pak")), "update.deltas/" + kDeltaFileB);
    std::string text;
    ASSERT_TRUE(formatDeltaIndex(index, text, error)) << error;
    // The written text differs from the format 1 text only in its first line.
    EXPECT_EQ(text, replacedOnce(format1Index(), "quorvel-deltas 1", "quorvel-deltas 2"));

    const std::string valid = format1Index();
    // Format 1 refuses any offset other than the sum of the lengths listed before it: a gap, a
    // start above 0, a swapped order and an overlap.
    const RefusedCase cases[] = {
        {"a gap between deltas", replacedOnce(valid, " 4000 61000", " 4001 61000"),
         "line 4: bin/game.exe: delta 1 at offset 4001, expected 4000"},
        {"not from 0", replacedOnce(valid, " 0 4000 ", " 1 4000 "), "delta 0 at offset 1"},
        {"not in their order", replacedOnce(replacedOnce(valid, " 0 4000 ", " 61000 4000 "), " 4000 61000", " 0 61000"),
         "delta 0 at offset 61000, expected 0"},
        {"overlapping", replacedOnce(valid, " 4000 61000", " 3999 61000"), "delta 1 at offset 3999, expected 4000"},
    };
    expectRefused(cases);
}

TEST(DeltaIndex, KeepsToItsLimits) {
    const struct {
        const char* what;
        DeltaIndexLimits limits;
        const char* expected;
    } cases[] = {
        {"files", {.maxFiles = 1}, "line 5: more than 1 files"},
        {"deltas per file", {.maxDeltasPerFile = 1}, "line 2: delta count 2 beyond the limits"},
        {"deltas in all", {.maxDeltasTotal = 2}, "line 5: delta count 1 beyond the limits"},
        {"bytes", {.maxIndexBytes = 100}, "larger than 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaIndex index;
        std::string error;
        EXPECT_FALSE(parseDeltaIndex(validIndex(), c.limits, index, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(DeltaIndex, WritesOnlyEntriesItWouldRead) {
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(parseDeltaIndex(validIndex(), DeltaIndexLimits(), index, error)) << error;
    // Each copy breaks one rule that parsing enforces: a path with .., a second delta at offset 1
    // inside the first's 0 to 4000, or an upper-case letter in the delta file name.
    DeltaIndex unsafe = index;
    unsafe.files.emplace("../x", unsafe.files.begin()->second);
    DeltaIndex overlap = index;
    overlap.files.begin()->second.deltas[1].offset = 1;
    DeltaIndex upper = index;
    upper.files.begin()->second.deltaFile[0] = 'A';
    for (const DeltaIndex* wrong : {&unsafe, &overlap, &upper}) {
        std::string text;
        // Formatting refuses such an index and gives a reason.
        EXPECT_FALSE(formatDeltaIndex(*wrong, text, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
