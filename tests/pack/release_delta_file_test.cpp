// The release's one delta file: frames of several files placed section by
// section in the order they were added, a frame shared by two files written
// once, carried frames that no longer read as listed left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "format/delta_index.h"
#include "pack/release_delta_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class ReleaseDeltaFileTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder()); }

    // Stages frames back to back as one source file; the entry lists them
    // with bases named by their index.
    DeltaFile stage(const std::string& source, const std::vector<std::string>& frames) {
        DeltaFile entry{{1000, 1, std::string(64, 'f')}, {}, {}};
        std::string bytes;
        for (const std::string& frame : frames) {
            const FileVersion base{frame.size(), 0, sha256Text(source + std::to_string(entry.deltas.size()))};
            entry.deltas.push_back({base, bytes.size(), frame.size(), sha256Text(frame)});
            bytes += frame;
        }
        writeFileBytes(dir_ / source, bytes);
        return entry;
    }
    std::string path(const std::string& source) const { return (dir_ / source).string(); }
    std::string folder() const { return (dir_ / "update.deltas").string(); }
    std::string staged() const { return (dir_ / "staged").string(); }

    // The frames of name as the index places them in the written file.
    std::vector<std::string> framesOf(const DeltaIndex& index, const std::string& name) {
        const DeltaFile& file = index.files.at(name);
        const std::string bytes = readFileBytes(fs::path(folder()) / file.deltaFile);
        std::vector<std::string> frames;
        for (const IndexedDelta& delta : file.deltas) frames.push_back(bytes.substr(delta.offset, delta.length));
        return frames;
    }

    TempDir dir_;
};

TEST_F(ReleaseDeltaFileTest, PlacesSectionBySectionInTheOrderFilesCame) {
    pack::ReleaseDeltaFile release;
    release.add("b", stage("b", {"b-from-1 ", "b-from-2 "}), path("b"), {1, 2}, false);
    release.add("a", stage("a", {"a-from-2 "}), path("a"), {2}, false);
    release.add("c", stage("c", {"c-from-1 ", "c-from-3 "}), path("c"), {1, 3}, true);
    // d's first frame has the same bytes as b's: written once, for both. Its
    // two frames alike are two copies, since one file's deltas never overlap.
    release.add("d", stage("d", {"b-from-1 ", "same "}), path("d"), {1, 2}, false);
    release.add("e", stage("e", {"same "}), path("e"), {2}, false);
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(release.write(staged(), folder(), index, error)) << error;

    const std::string expected = "b-from-1 c-from-1 b-from-2 a-from-2 same c-from-3 ";
    ASSERT_EQ(index.files.size(), 5u);
    EXPECT_EQ(release.name(), sha256Text(expected));
    EXPECT_EQ(release.length(), expected.size());
    EXPECT_EQ(release.carriedDeltas(), 2u);
    EXPECT_EQ(readFileBytes(fs::path(folder()) / release.name()), expected);
    EXPECT_FALSE(fs::exists(staged()));
    for (const auto& [name, file] : index.files) EXPECT_EQ(file.deltaFile, release.name()) << name;
    EXPECT_EQ(framesOf(index, "b"), (std::vector<std::string>{"b-from-1 ", "b-from-2 "}));
    EXPECT_EQ(framesOf(index, "c"), (std::vector<std::string>{"c-from-1 ", "c-from-3 "}));
    EXPECT_EQ(index.files.at("d").deltas[0].offset, 0u);
    EXPECT_EQ(index.files.at("e").deltas[0].offset, index.files.at("d").deltas[1].offset);
}

TEST_F(ReleaseDeltaFileTest, LeavesOutCarriedFramesThatNoLongerReadAsListed) {
    pack::ReleaseDeltaFile release;
    DeltaFile altered = stage("old", {"kept ", "gone "});
    writeFileBytes(dir_ / "old", "kept GONE ");
    release.add("altered", altered, path("old"), {2, 3}, true);
    release.add("lost", stage("lost", {"lost "}), path("missing"), {2}, true);
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(release.write(staged(), folder(), index, error)) << error;
    ASSERT_EQ(index.files.count("lost"), 0u);
    EXPECT_EQ(framesOf(index, "altered"), (std::vector<std::string>{"kept "}));

    // Nothing left: no delta file at all.
    pack::ReleaseDeltaFile empty;
    empty.add("lost", stage("lost", {"lost "}), path("missing"), {1}, true);
    DeltaIndex none;
    ASSERT_TRUE(empty.write(staged(), folder(), none, error)) << error;
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(empty.name().empty());
    EXPECT_EQ(fs::directory_iterator(folder())->path().filename().string(), release.name());
}

TEST_F(ReleaseDeltaFileTest, RefusesAFreshFrameThatDoesNotReadBack) {
    pack::ReleaseDeltaFile release;
    DeltaFile entry = stage("fresh", {"fresh "});
    writeFileBytes(dir_ / "fresh", "FRESH ");
    release.add("fresh", entry, path("fresh"), {1}, false);
    writeFileBytes(staged(), "left by a run that was killed");
    DeltaIndex index;
    std::string error;
    EXPECT_FALSE(release.write(staged(), folder(), index, error));
    EXPECT_NE(error.find("fresh: its staged delta does not read back"), std::string::npos) << error;
    EXPECT_TRUE(index.files.empty());
}

}  // namespace
