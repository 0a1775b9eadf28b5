// Walks of a folder that fail part way: the walker returns the error
// instead of throwing, and the staging area's tidy-up skips what it could
// not reach, tells it, and finishes on the next pass.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/folders.h"
#include "chunks/chunk_plan.h"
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

// A staged chunk the walk of the staging folder did not reach is fetched,
// and the plan says which folder could not be read.
TEST(FolderWalk, AChunkPlanFetchesWhatAFailedWalkDidNotReach) {
    TempDir dir;
    const std::string bytes(chunking::kMinChunk, 'c');
    IndexedChunk chunk;
    chunk.name = chunkNameOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    chunk.length = static_cast<std::uint32_t>(bytes.size());
    chunk.packedLength = 100;
    ChunkedFile file;
    file.size = bytes.size();
    file.chunks = {chunk};
    const std::string staging = (dir / "staging").string();
    writeFileBytes(stagedChunkPath(staging, chunk.name), bytes);
    LocalChunkSearch search;
    search.stagingFolder = staging;
    search.targets = {ChunkTarget{0, (dir / "missing.pak").string(), &file}};

    const ChunkPlans found = planChunks(search);
    ASSERT_EQ(found.plans.size(), 1u);
    EXPECT_EQ(found.plans[0].chunks.at(0).origin.kind, ChunkOrigin::Kind::Staged);
    EXPECT_EQ(found.unreadFolder, "");

    const FailingWalks failing("staging", 0);
    const ChunkPlans unread = planChunks(search);
    EXPECT_EQ(unread.plans[0].chunks.at(0).origin.kind, ChunkOrigin::Kind::Fetch);
    EXPECT_EQ(unread.unreadFolder, staging + ": Input/output error");
}

}  // namespace
