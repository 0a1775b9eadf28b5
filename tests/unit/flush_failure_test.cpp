// An install batch whose flush fails (through the flush seam, as a disk
// that refuses it): the packed bytes a later run verifies against are
// kept, the failure is told, and nothing unflushed is renamed into place.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/flush_faults.h"
#include "install/install_batch.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets the flush fault on construction and turns it off in the destructor, so later tests get
// working flushes again.
class FailingFlushes {
public:
    explicit FailingFlushes(FlushFault fault) { failFlushesForTests(fault); }
    ~FailingFlushes() { failFlushesForTests(FlushFault::None); }
};

struct FlushCase {
    const char* name;
    FlushFault fault;
    ReplaceResult result;  // of the file
    const char* installed;
    std::vector<std::string> log;
};

void PrintTo(const FlushCase& flushCase, std::ostream* out) { *out << flushCase.name; }

// A failed flush of the new files leaves "old" in place and reports Failed. A failed flush of the
// folders is expected after the rename, so the file already reads "new" and counts as replaced.
// Either fault keeps the packed file and names it in keptFetchedPath.
const FlushCase kCases[] = {
    {"NewFilesFlush", FlushFault::Files, ReplaceResult::Failed, "old",
     {"Unable to flush the new files to disk, none installed"}},
    {"FoldersFlush", FlushFault::Folders, ReplaceResult::Replaced, "new",
     {"Unable to flush the folders of the installed files to disk"}},
    {"None", FlushFault::None, ReplaceResult::Replaced, "new", {}},
};

class FlushFailure : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushFailure, KeepsThePackedBytesAndSaysSo) {
    const FlushCase& flushCase = GetParam();
    TempDir game;
    const ScopedWorkingDirectory inGame(game.path());
    writeFileBytes(game / "data.bin", "old");
    writeFileBytes(game / ".quorvel" / "data.new", "new");
    writeFileBytes(game / ".quorvel" / "data.z", "packed");
    InstallBatch batch;
    // Only the staged copy is renamed over data.bin; data.z stands for the packed bytes a later
    // run verifies against.
    batch.add(VerifiedFile{".quorvel/data.new", "data.bin", 3, ".quorvel/data.z", 0, {}});
    std::vector<InstallOutcome> outcomes;
    {
        // The fault lives only around install(), so it is switched off before any assertion can
        // leave the test.
        const FailingFlushes failing(flushCase.fault);
        outcomes = batch.install();
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, flushCase.result);
    EXPECT_EQ(readFileBytes(game / "data.bin"), flushCase.installed);
    const bool kept = flushCase.fault != FlushFault::None;
    EXPECT_EQ(fs::exists(game / ".quorvel" / "data.z"), kept);
    EXPECT_EQ(outcomes[0].keptFetchedPath, kept ? ".quorvel/data.z" : "");
    // The staged .new file is gone in every case, both when it was installed and when nothing was.
    EXPECT_FALSE(fs::exists(game / ".quorvel" / "data.new"));
    // The log must hold exactly these messages, so the no-fault case must log nothing at all.
    EXPECT_EQ(datedLogMessages(game.path()), flushCase.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

}  // namespace
