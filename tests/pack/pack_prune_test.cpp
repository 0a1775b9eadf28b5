// What stays in update.deltas/ over many releases: by default the delta
// files the new update.delta or the one it replaced names (a player
// holding either still finds every byte it lists), with --keep-all every
// one, with --prune only the new index's; at the default depth, the bases
// spaced 1, 2, 3, 4 and 6 releases back, a file resting for a release
// included, each listed delta still where its index says. quorvel-pack
// runs as a child process on temporary folders; the indexes are read back
// with the updater's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "format/delta_index.h"
#include "pack_program.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

class PackPrune : public ::testing::Test {
protected:
    fs::path release() const { return dir_ / "release"; }
    fs::path out() const { return dir_ / "out"; }

    PackOutcome pack(std::vector<std::string> options) {
        options.push_back(release().string());
        options.push_back(out().string());
        return runPackTool(options);
    }

    // update.delta as it is now; empty without one.
    DeltaIndex index() {
        DeltaIndex index;
        std::string error;
        if (!readDeltaIndex((out() / deltaIndex::kIndexName).string(), DeltaIndexLimits(), index, error)) {
            return {};
        }
        return index;
    }

    // The delta files update.delta names now; none without one.
    std::set<std::string> named() {
        const DeltaIndex index = this->index();
        std::set<std::string> files;
        for (const auto& [name, file] : index.files) files.insert(file.deltaFile);
        return files;
    }

    std::set<std::string> deltaFiles() {
        if (!fs::exists(out() / deltaIndex::kDeltaFolder)) return {};
        const std::vector<std::string> files = filesBelow(out() / deltaIndex::kDeltaFolder);
        return {files.begin(), files.end()};
    }

    // A new version of both files, each edited in one place.
    void nextRelease(int number) {
        game_[static_cast<std::size_t>(number) * 2000] ^= 0x5a;
        level_[static_cast<std::size_t>(number) * 500] ^= 0x11;
        writeFileBytes(release() / "game.bin", game_);
        writeFileBytes(release() / "data/level.bin", level_);
    }

    TempDir dir_;
    std::string game_ = pseudoRandomBytes(60000, 3);
    std::string level_ = pseudoRandomBytes(30000, 4);
};

}  // namespace

TEST_F(PackPrune, DeltaFilesOfTheLastTwoIndexesStayByDefaultAllWithKeepAll) {
    struct Case {
        const char* option;
        bool keepsPrevious;  // the replaced index's files stay
        bool keepsAll;
    };
    for (const Case& mode : {Case{"", true, false}, Case{"--keep-all", true, true}, Case{"--prune", false, false}}) {
        SCOPED_TRACE(mode.option);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        std::set<std::string> everWritten;
        for (int number = 1; number <= 6; ++number) {
            nextRelease(number);
            const std::set<std::string> before = named();
            std::vector<std::string> options{"--delta-depth", "2"};
            if (*mode.option != '\0') options.push_back(mode.option);
            const PackOutcome packed = pack(options);
            ASSERT_EQ(packed.exitCode, 0) << packed.err;
            const std::set<std::string> now = named();
            everWritten.insert(now.begin(), now.end());
            std::set<std::string> expected = mode.keepsAll ? everWritten : now;
            if (mode.keepsPrevious) expected.insert(before.begin(), before.end());
            EXPECT_EQ(deltaFiles(), expected) << "release " << number;
        }
        EXPECT_EQ(everWritten.size(), 5u) << "one delta file per release after the first";
    }
}

// A run without deltas writes no update.delta, but the one it replaces
// still names files players may fetch: they stay for one more run.
TEST_F(PackPrune, TurningDeltasOffKeepsThePreviousIndexsFilesForOneRun) {
    for (int number = 1; number <= 3; ++number) {
        nextRelease(number);
        ASSERT_EQ(pack({"--delta-depth", "2"}).exitCode, 0);
    }
    const std::set<std::string> last = named();
    ASSERT_FALSE(last.empty());
    nextRelease(4);
    const PackOutcome off = pack({"--delta-depth", "0"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_EQ(deltaFiles(), last);
    nextRelease(5);
    ASSERT_EQ(pack({"--delta-depth", "0"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out() / deltaIndex::kDeltaFolder));
}

// Whether every delta index lists lies where it says, with its bytes.
void expectDeltasInPlace(const DeltaIndex& index, const fs::path& out) {
    for (const auto& [name, file] : index.files) {
        const std::string bytes = readFileBytes(out / deltaIndex::kDeltaFolder / file.deltaFile);
        for (const IndexedDelta& delta : file.deltas) {
            ASSERT_LE(delta.offset + delta.length, bytes.size()) << name << " in " << file.deltaFile;
            EXPECT_EQ(sha256Text(bytes.substr(delta.offset, delta.length)), delta.sha256) << name;
        }
    }
}

std::set<std::string> basesOf(const DeltaIndex& index, const std::string& name) {
    std::set<std::string> bases;
    const auto found = index.files.find(name);
    if (found == index.files.end()) return bases;
    for (const IndexedDelta& delta : found->second.deltas) bases.insert(delta.base.sha256);
    return bases;
}

TEST_F(PackPrune, AtTheDefaultDepthBasesAreSpacedAndEveryListedDeltaStays) {
    const std::vector<int> spaced = {1, 2, 3, 4, 6};
    std::vector<std::string> gameShas, levelShas;  // by release, from 1
    DeltaIndex before;
    for (int number = 1; number <= 9; ++number) {
        SCOPED_TRACE("release " + std::to_string(number));
        game_[static_cast<std::size_t>(number) * 2000] ^= 0x5a;
        // The level rests in every even release: its deltas are carried,
        // and the one from six back is made by the resting run.
        if (number % 2 == 1) level_[static_cast<std::size_t>(number) * 500] ^= 0x11;
        writeFileBytes(release() / "game.bin", game_);
        writeFileBytes(release() / "data/level.bin", level_);
        gameShas.push_back(sha256Text(game_));
        levelShas.push_back(sha256Text(level_));
        const PackOutcome packed = pack({});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        const DeltaIndex now = index();
        std::set<std::string> expectedFiles = named();
        for (const auto& [name, file] : before.files) expectedFiles.insert(file.deltaFile);
        EXPECT_EQ(deltaFiles(), expectedFiles);
        expectDeltasInPlace(now, out());
        expectDeltasInPlace(before, out());

        std::set<std::string> gameBases, levelSpaced, levelReach;
        for (const int back : spaced) {
            if (back >= number) continue;
            gameBases.insert(gameShas[static_cast<std::size_t>(number - 1 - back)]);
            levelSpaced.insert(levelShas[static_cast<std::size_t>(number - 1 - back)]);
        }
        for (int back = 1; back <= 6 && back < number; ++back) {
            levelReach.insert(levelShas[static_cast<std::size_t>(number - 1 - back)]);
        }
        levelSpaced.erase(levelShas.back());
        levelReach.erase(levelShas.back());
        EXPECT_EQ(basesOf(now, "game.bin"), gameBases) << "changed in every release: the spaced bases alone";
        const std::set<std::string> level = basesOf(now, "data/level.bin");
        EXPECT_TRUE(std::includes(level.begin(), level.end(), levelSpaced.begin(), levelSpaced.end()))
            << "a spaced base of the level has no delta";
        EXPECT_TRUE(std::includes(levelReach.begin(), levelReach.end(), level.begin(), level.end()))
            << "a delta from beyond the depth";
        before = now;
    }
}

TEST_F(PackPrune, PruneAndKeepAllContradictEachOther) {
    nextRelease(1);
    const PackOutcome both = pack({"--prune", "--keep-all"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--prune and --keep-all contradict each other"), std::string::npos) << both.err;
}
