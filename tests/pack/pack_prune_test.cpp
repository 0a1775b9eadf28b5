// What stays in update.deltas/ over many releases: by default the delta
// files the new update.delta or the one it replaced names (a player
// holding either still finds every byte it lists), with --keep-all every
// one, with --prune only the new index's. quorvel-pack runs as a child
// process on temporary folders; the indexes are read back with the
// updater's own reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

    // The delta files update.delta names now; none without one.
    std::set<std::string> named() {
        DeltaIndex index;
        std::string error;
        if (!readDeltaIndex((out() / deltaIndex::kIndexName).string(), DeltaIndexLimits(), index, error)) {
            return {};
        }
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

TEST_F(PackPrune, PruneAndKeepAllContradictEachOther) {
    nextRelease(1);
    const PackOutcome both = pack({"--prune", "--keep-all"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--prune and --keep-all contradict each other"), std::string::npos) << both.err;
}
