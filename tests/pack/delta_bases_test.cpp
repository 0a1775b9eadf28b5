// The earlier versions the publisher keeps beside the update directory:
// three releases through a folder of depth 2, read back; seven through one
// of depth 6, the versions taken only a spaced distance back; and damaged
// lists and copies refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "pack/delta_bases.h"
#include "support/replaced_text.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// A file's identity as the bases record it: its byte count, its CRC and its SHA-256 text, all
// taken from the same bytes.
FileVersion versionOf(const std::string& bytes) { return {bytes.size(), crcOf(bytes), sha256Text(bytes)}; }

// Holds a temporary directory with an updates/ folder for packed files and, beside it, the
// updates.bases folder the DeltaBases under test keeps.
class DeltaBasesFolder : public ::testing::Test {
protected:
    // Packs one release into the update directory the way the packer
    // commits (a new file renamed over the old one), then keeps it.
    void release(pack::DeltaBases& bases, const std::map<std::string, std::string>& files) {
        // One error string is shared by every keep and by the commit, so the first failure's
        // message is the one printed.
        std::string error;
        for (const auto& [name, bytes] : files) {
            const fs::path packed = dir_ / "updates" / name;
            writeFileBytes(packed.string() + ".staged", zlibCompress(bytes));
            // The packed file is renamed over last release's file of the same name. Because v2 is
            // read back later after v3 has replaced it, keep must hold its own copy rather than
            // point at this path.
            fs::rename(packed.string() + ".staged", packed);
            ASSERT_TRUE(bases.keep(name, versionOf(bytes), packed.string(), error)) << error;
        }
        // The release counts only after every file is kept; commit is what closes it.
        ASSERT_TRUE(bases.commit(error)) << error;
    }
    std::string folder() const { return (dir_ / "updates.bases").string(); }
    // The updates/ folder must exist before release writes its staged files into it.
    void SetUp() override { fs::create_directories(dir_ / "updates"); }

private:
    TempDir dir_;
};

// Reduces kept versions to their SHA-256 texts, keeping their order, so the newest-first order can
// be compared as a plain vector.
std::vector<std::string> shasOf(const std::vector<pack::KeptVersion>& kept) {
    std::vector<std::string> shas;
    for (const pack::KeptVersion& k : kept) shas.push_back(k.version.sha256);
    return shas;
}

TEST_F(DeltaBasesFolder, KeepsTheLastReleasesUpToItsDepth) {
    const std::string v1 = pseudoRandomBytes(30000, 1);
    const std::string v2 = pseudoRandomBytes(31000, 3);
    const std::string v3 = pseudoRandomBytes(32000, 5);
    const std::string same = "unchanged in every release";

    // Depth 2: only the two latest releases are kept.
    pack::DeltaBases bases(folder(), 2);
    std::string error;
    ASSERT_TRUE(bases.open(error)) << error;
    // A name with no kept versions yields an empty list, not an error.
    EXPECT_TRUE(bases.versionsOf("bin/a.exe").empty());

    release(bases, {{"bin/a.exe", v1}, {"b.txt", same}});
    release(bases, {{"bin/a.exe", v2}, {"b.txt", same}});
    // After two releases the newest version comes first.
    EXPECT_EQ(shasOf(bases.versionsOf("bin/a.exe")), (std::vector{sha256Text(v2), sha256Text(v1)}));
    release(bases, {{"bin/a.exe", v3}, {"b.txt", same}});

    // The third release pushes the first out, so two releases remain.
    EXPECT_EQ(bases.releaseCount(), 2u);
    EXPECT_EQ(shasOf(bases.versionsOf("bin/a.exe")), (std::vector{sha256Text(v3), sha256Text(v2)}));
    // b.txt is the same in every release and is listed once, not once per release.
    EXPECT_EQ(shasOf(bases.versionsOf("b.txt")), (std::vector{sha256Text(same)}));
    // The copy of v1 is named by its SHA-256 plus ".z" and is deleted when its release falls out.
    EXPECT_FALSE(fs::exists(fs::path(folder()) / (sha256Text(v1) + ".z"))) << "older than the depth";

    // A second object on the same folder must see the same state, read from the list on disk.
    pack::DeltaBases reopened(folder(), 2);
    ASSERT_TRUE(reopened.open(error)) << error;
    const std::vector<pack::KeptVersion> kept = reopened.versionsOf("bin/a.exe");
    ASSERT_EQ(kept.size(), 2u);
    const std::string* expected[] = {&v3, &v2};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        std::string bytes;
        // unpackVersion inflates the kept copy into bytes, so the content is compared, not only
        // the listing.
        ASSERT_TRUE(pack::unpackVersion(kept[i], bytes, error)) << error;
        EXPECT_EQ(bytes, *expected[i]);
    }
    // Four files: the list, plus the copies of v3, v2 and the unchanged b.txt; the shared b.txt
    // copy is stored once.
    EXPECT_EQ(filesBelow(folder()).size(), 4u) << "the list and three kept copies";
}

// Expected: 0 is not spaced. 1, 2 and 3 are, then the powers of two (4, 8, 16, 32) and three times
// each power (6, 12, 24, 48). Distances such as 5, 7 and 9 are skipped.
TEST(SpacedDistances, AreOneTwoThreeThenPowersOfTwoAndThreeTimesThem) {
    std::vector<std::size_t> spaced;
    for (std::size_t back = 0; back <= 50; ++back) {
        if (pack::isSpacedDistance(back)) spaced.push_back(back);
    }
    EXPECT_EQ(spaced, (std::vector<std::size_t>{1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48}));
}

// Depth 6 over seven releases. Release 6 is given pseudoRandomBytes(2005, 5), the same bytes as
// release 5, so two releases share one version.
TEST_F(DeltaBasesFolder, SpacedVersionsAreThoseASpacedDistanceBackWithinTheDepth) {
    pack::DeltaBases bases(folder(), 6);
    std::string error;
    ASSERT_TRUE(bases.open(error)) << error;
    std::vector<std::string> shas;  // by release, the oldest first
    for (std::uint32_t number = 1; number <= 7; ++number) {
        const std::string bytes = pseudoRandomBytes(2000 + number, number);
        shas.push_back(sha256Text(bytes));
        // The file rests in release 6: its version 1 back is the one 2 back.
        release(bases, {{"a.bin", number == 6 ? pseudoRandomBytes(2005, 5) : bytes}});
        // The recorded SHA for release 6 is set to release 5's, matching the bytes actually
        // released.
        if (number == 6) shas.back() = shas[4];
    }
    // Kept: releases 7 to 2, for a run packing release 8 (7 is one back).
    const auto at = [&](int release) { return shas[static_cast<std::size_t>(release - 1)]; };
    // With 1, release 7 is 1 back, 6 is 2, 5 is 3 (the same version as 6, listed once), 4 is 4, 3
    // is 5 (not spaced), and 2 is 6.
    EXPECT_EQ(shasOf(bases.spacedVersionsOf("a.bin", 1)), (std::vector{at(7), at(6), at(4), at(2)}))
        << "1, 2 and 3 back (one version), 4 and 6 back; 5 back is not spaced";
    // With 2, every distance grows by one: 7 is 2 back, 6 is 3, 5 is 4 (same version), 4 is 5
    // (skipped), 3 is 6, and 2 would be 7.
    EXPECT_EQ(shasOf(bases.spacedVersionsOf("a.bin", 2)), (std::vector{at(7), at(6), at(3)}))
        << "kept releases one further back: 2, then 3 and 4 (one version), 6; 7 is beyond the depth";
}

TEST_F(DeltaBasesFolder, RefusesADamagedListOrCopy) {
    pack::DeltaBases bases(folder(), 3);
    std::string error;
    ASSERT_TRUE(bases.open(error)) << error;
    const std::string bytes = pseudoRandomBytes(5000, 7);
    release(bases, {{"a.bin", bytes}});
    // The list of kept releases lives in the bases folder as a file named releases.
    const fs::path list = fs::path(folder()) / "releases";
    // The valid list is read as a header line, then a release line, then a version line with a.bin
    // after a space, then an end line. The line numbers in the expected messages follow that
    // layout.
    const std::string valid = readFileBytes(list);

    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"another format", replacedOnce(valid, "quorvel-bases 1", "quorvel-bases 2"), "line 1: not a list"},
        {"no end line", replacedOnce(valid, "end\n", ""), "ends before its end line"},
        {"bytes after the end", valid + "release\n", "bytes after the end line"},
        {"an unsafe name", replacedOnce(valid, " a.bin", " ../a.bin"), "line 3: not a version line"},
        {"a version before any release", replacedOnce(valid, "release\n", ""), "line 2: not a version line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(list, c.text);
        // Each case opens a fresh object, so nothing from an earlier open can hide the damage.
        pack::DeltaBases damaged(folder(), 3);
        EXPECT_FALSE(damaged.open(error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // A refused list leaves no versions behind: the object stays empty rather than half-read.
        EXPECT_TRUE(damaged.versionsOf("a.bin").empty());
    }

    // The list is restored so the rest of the test damages only the kept copy.
    writeFileBytes(list, valid);
    pack::DeltaBases reopened(folder(), 3);
    ASSERT_TRUE(reopened.open(error)) << error;
    const pack::KeptVersion kept = reopened.versionsOf("a.bin").at(0);
    fs::remove(kept.packedPath);
    // The bytes are the same length (5000) but different, so only the SHA-256 check can tell them
    // apart.
    writeFileBytes(kept.packedPath, zlibCompress(pseudoRandomBytes(5000, 9)));
    std::string unpacked;
    EXPECT_FALSE(pack::unpackVersion(kept, unpacked, error));
    EXPECT_NE(error.find("does not unpack to its listed size and SHA-256"), std::string::npos) << error;
}

}  // namespace
