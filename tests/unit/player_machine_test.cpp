// The small rules behind conditions of players' machines: what a pass
// needs on disk before staging.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/staging_area.h"
#include "pass/disk_space.h"
#include "support/temp_dir.h"

namespace {

StaleEntry staleEntry(const std::string& name, std::uint32_t packed, std::uint32_t unpacked) {
    StaleEntry entry;
    entry.fields = {name, std::to_string(packed), std::to_string(unpacked), "0"};
    entry.listedPacked = packed;
    entry.listedUnpacked = unpacked;
    return entry;
}

TEST(DiskSpace, CountsUnpackedSizesAndPackedBytesKeptForResumeInWholeBlocks) {
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
    StagingArea staging;
    ASSERT_TRUE(staging.prepare());
    const std::uint32_t large = StagingArea::kResumableSize + 100;
    std::vector<StaleEntry> stale = {
        staleEntry("empty.cfg", 8, 0),
        staleEntry("small.dat", 900, 5000),      // packed bytes not kept: restarts
        staleEntry("large.pak", large, 1 << 20),  // packed bytes kept for resume
    };
    const std::uint64_t wholeLarge = (large + 4095) / 4096 * 4096;
    EXPECT_EQ(bytesToStage(stale, staging), 0 + 8192 + wholeLarge + (1u << 20));

    // What a cut-off run staged already is not written again.
    const EntryFiles files = staging.filesFor("large.pak", large, 0);
    writeFileBytes(files.packedPath, std::string(8192, 'z'));
    EXPECT_EQ(bytesToStage(stale, staging), 8192 + wholeLarge - 8192 + (1u << 20));
}

TEST(DiskSpace, TheTextRoundsNeededUpAndFreeDown) {
    EXPECT_EQ(notEnoughSpaceText(1, 0), "Not enough disk space: 1 MB needed, 0 MB free");
    EXPECT_EQ(notEnoughSpaceText(2'000'000, 1'999'999),
              "Not enough disk space: 2 MB needed, 1 MB free");
    EXPECT_EQ(notEnoughSpaceText(7'340'032, 2'097'152),
              "Not enough disk space: 8 MB needed, 2 MB free");
}

}  // namespace
