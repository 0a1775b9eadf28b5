// Walks of a folder that fail part way: the walker returns the error
// instead of throwing, and the staging area's tidy-up skips what it could
// not reach, tells it, and finishes on the next pass.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/folder_walk.h"
#include "install/staging_area.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Fails the walks of one folder for the lifetime of the object.
class FailingWalks {
public:
    FailingWalks(const std::string& folderName, std::size_t afterEntries) {
        failFolderWalksForTests(folderName, afterEntries);
    }
    ~FailingWalks() { failFolderWalksForTests("", 0); }
};

TEST(FolderWalk, ReturnsTheErrorThatEndedItInsteadOfThrowing) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        writeFileBytes(dir / "walked" / name, name);
    }
    std::set<std::string> seen;
    const auto visit = [&](const fs::directory_entry& entry) { seen.insert(entry.path().filename().string()); };
    EXPECT_FALSE(walkFolder(dir / "walked", visit));
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c"}));

    seen.clear();
    {
        const FailingWalks failing("walked", 2);
        EXPECT_EQ(walkFolder(dir / "walked", visit), std::errc::io_error);
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(walkFolder(dir / "missing", visit), std::errc::no_such_file_or_directory);
}

TEST(FolderWalk, StagingTidyUpSkipsWhatItCannotReadAndSaysSo) {
    TempDir game;
    const ScopedWorkingDirectory inGame(game.path());
    StagingArea staging;
    ASSERT_TRUE(staging.prepare());
    for (const char* name : {"one.new", "two.new", "three.new"}) {
        writeFileBytes(game / staging.folder() / name, "left over");
    }
    {
        const FailingWalks failing(fs::path(staging.folder()).filename().string(), 1);
        staging.removeUnneeded();
    }
    EXPECT_EQ(filesBelow(game / staging.folder()).size(), 2u);
    EXPECT_EQ(datedLogMessages(game.path()),
              std::vector<std::string>{"Unable to read the folder " + staging.folder() + ": Input/output error"});

    staging.removeUnneeded();
    EXPECT_TRUE(filesBelow(game / staging.folder()).empty());
}

}  // namespace
