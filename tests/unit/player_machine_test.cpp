// The small rules behind conditions of players' machines: a file another
// program holds for a moment, and what a pass needs on disk before staging.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/held_file_retry.h"
#include "install/staging_area.h"
#include "pass/disk_space.h"
#include "report/dated_log.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> observed;

void observe(const std::string& message) { observed.push_back(message); }

struct HeldCase {
    const char* name;
    std::vector<FileAttempt> outcomes;  // of each attempt in turn; the last repeats
    FileAttempt result;
    std::size_t attempts;      // 0: as many as the budget allows (more than 3)
    bool toldWaiting;
};

void PrintTo(const HeldCase& held, std::ostream* out) { *out << held.name; }

const HeldCase kHeldCases[] = {
    {"DoneAtOnce", {FileAttempt::Done}, FileAttempt::Done, 1, false},
    {"FailedAtOnceIsNotRetried", {FileAttempt::Failed}, FileAttempt::Failed, 1, false},
    {"HeldThenLetGo", {FileAttempt::Held, FileAttempt::Held, FileAttempt::Done}, FileAttempt::Done,
     3, true},
    {"HeldThenFailed", {FileAttempt::Held, FileAttempt::Failed}, FileAttempt::Failed, 2, true},
    {"HeldForGood", {FileAttempt::Held}, FileAttempt::Held, 0, true},
};

class HeldFile : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldFile, IsTriedAgainWithinTheBudgetAndToldOnce) {
    const HeldCase& held = GetParam();
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
    observed.clear();
    setLogObserver(observe);
    const std::string name = std::string("held/") + held.name;

    for (int pass = 0; pass < 2; ++pass) {
        std::size_t attempts = 0;
        const FileAttempt result = retryWhileHeld(
            name,
            [&] {
                const FileAttempt outcome =
                    held.outcomes[std::min(attempts, held.outcomes.size() - 1)];
                ++attempts;
                return outcome;
            },
            300ms);
        EXPECT_EQ(result, held.result);
        if (held.attempts == 0) {
            EXPECT_GT(attempts, 3u);
        } else {
            EXPECT_EQ(attempts, held.attempts);
        }
    }
    // Told the first time only, however often the same name is held.
    const std::vector<std::string> expected =
        held.toldWaiting ? std::vector<std::string>{"File in use, retrying: " + name}
                         : std::vector<std::string>{};
    EXPECT_EQ(observed, expected);
    setLogObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldFile, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.name);
                         });

StaleEntry staleEntry(const std::string& name, std::uint32_t packed, std::uint32_t unpacked) {
    StaleEntry entry;
    entry.fields = {name, std::to_string(packed), std::to_string(unpacked), "0"};
    entry.listedPacked = packed;
    entry.listedUnpacked = unpacked;
    entry.packedSize = packed;
    entry.unpackedSize = unpacked;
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

TEST(DiskSpace, CountsEachLineBySizesInFull) {
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    // 4 GiB + 100,000 listed as 100,000 in the 32-bit fields, and in full.
    EXPECT_EQ(mostToStage({"big.dat", "393", "100000", "0", "", "393", std::to_string(k4GiB + 100'000)}),
              4096 + (k4GiB + 100'000 + 4095) / 4096 * 4096);
    EXPECT_EQ(mostToStage({"small.dat", "393", "100000", "0"}), 4096 + 102'400);
    // Sizes in full that disagree with the 32-bit fields: no entry at all.
    EXPECT_EQ(mostToStage({"bad.dat", "393", "100000", "0", "", "393", "100001"}), 0u);
    EXPECT_EQ(mostToStage({"short.dat", "393"}), 0u);
}

// A packed file of 4 GiB or more is resumable by its size in full, and
// never shares its staged bytes with a version whose low 32 bits agree.
TEST(StagingArea, KeysAndResumesByThePackedSizeInFull) {
    const StagingArea staging("staging");
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    const EntryFiles huge = staging.filesFor("huge.pak", k4GiB + 100, 7);
    EXPECT_FALSE(huge.packedPath.empty());
    EXPECT_TRUE(staging.filesFor("huge.pak", 100, 7).packedPath.empty());
    EXPECT_NE(huge.outputPath, staging.filesFor("huge.pak", 100, 7).outputPath);
    // The size in the name is the one earlier versions wrote under 4 GiB.
    EXPECT_NE(huge.packedPath.find("-4294967396-"), std::string::npos);
    EXPECT_NE(staging.filesFor("large.pak", 300000, 7).packedPath.find("-300000-"), std::string::npos);
}

TEST(DiskSpace, TheTextRoundsNeededUpAndFreeDown) {
    EXPECT_EQ(notEnoughSpaceText(1, 0), "Not enough disk space: 1 MB needed, 0 MB free");
    EXPECT_EQ(notEnoughSpaceText(2'000'000, 1'999'999),
              "Not enough disk space: 2 MB needed, 1 MB free");
    EXPECT_EQ(notEnoughSpaceText(7'340'032, 2'097'152),
              "Not enough disk space: 8 MB needed, 2 MB free");
}

}  // namespace
