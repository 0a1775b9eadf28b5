// The files fetched whole (update.dat, update.release, update.idx,
// update.delta) against a server that streams each without end (chunked, no
// length): every one is cut off at its cap, told with the cap, nothing of it
// is left, nothing is installed from it, disk and memory stay bounded, and
// the next run against a good server (nginx) does the update.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/manifest.h"
#include "format/release_statement.h"
#include "hostile_support.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace {

// Large enough to be fetched by chunks when an old copy is installed, so
// the index is asked for.
const std::string& newBig() {
    static const std::string bytes = pseudoRandomBytes(300 * 1024, 11);
    return bytes;
}
const std::string& oldBig() {
    static const std::string bytes = pseudoRandomBytes(300 * 1024, 12);
    return bytes;
}
const std::string kNewSmall = "small file, new\n";
const std::string kOldSmall = "small file, old\n";

// Far above each cap: a run that did not cut off would hit this limit and
// fail otherwise than told below.
constexpr long long kFileSizeLimit = 3 * kMaxManifestSize / 2;

struct CapCase {
    const char* name;
    const char* path;
    const char* program;
    std::uint64_t cap;
    std::vector<std::string> after;  // log lines after the cut-off one
    bool repairedByPlainUpdater;     // the signed updater needs a signed site
    // The manifest lists SHA-256 fields, so the stale files may go by delta.
    bool listsHashes = false;
};

void PrintTo(const CapCase& capCase, std::ostream* out) { *out << capCase.name; }

std::string cutOffLine(const std::string& file, std::uint64_t cap) {
    return "Transfer failed: {SITE}" + file + " - cut off at its cap of " + std::to_string(cap) +
           " bytes (HTTP 200)";
}

const CapCase kCases[] = {
    {"Manifest", "update.dat", QUORVEL_UPDATER_PROGRAM, kMaxManifestSize, {}, true},
    {"ChunkIndex", "update.idx", QUORVEL_UPDATER_PROGRAM, ChunkIndexLimits{}.maxIndexBytes, {}, true},
    {"ReleaseStatement", "update.release", QUORVEL_SIGNED_UPDATER_PROGRAM, kMaxReleaseStatementSize,
     {"Invalid manifest signature"}, false},
    {"DeltaIndex", "update.delta", QUORVEL_UPDATER_PROGRAM, DeltaIndexLimits{}.maxIndexBytes,
     {}, true, true},
};

class EndlessWholeFile : public ::testing::TestWithParam<CapCase> {};

TEST_P(EndlessWholeFile, IsCutOffAtItsCapAndNothingOfItStays) {
    const CapCase& capCase = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("big.bin", newBig());
    site.add("small.txt", kNewSmall);
    if (capCase.listsHashes) {
        site.entry("big.bin").extraFields = {sha256Text(newBig())};
        site.entry("small.txt").extraFields = {sha256Text(kNewSmall)};
    }
    site.write();
    Installation game;
    game.useProgram(capCase.program);
    game.put("big.bin", oldBig());
    game.put("small.txt", kOldSmall);
    game.installClientStub();

    {
        MisbehavingServer server(served.path(),
                                 {{std::string("/") + capCase.path,
                                   R"({"behaviour": "endless_chunked", "rate": 4294967296})"}});
        const MeasuredRun run = runMeasured(game, server.url(), {}, kFileSizeLimit);

        ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
        std::vector<std::string> expected = {cutOffLine(capCase.path, capCase.cap)};
        expected.insert(expected.end(), capCase.after.begin(), capCase.after.end());
        const std::vector<std::string> messages = game.logMessages();
        EXPECT_TRUE(matchEachInOrder(messages, withSite(expected, server.url())));
        // Told once: a cut-off is not retried.
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& message) {
                                    return message.find("cut off") != std::string::npos;
                                }),
                  1);
        expectEchoedOnStderr(messages, run.stderrText);
        EXPECT_FALSE(game.waitForClientMarker(std::chrono::seconds(10)).empty()) << "vask.exe did not run";
        if (capCase.path == std::string("update.idx") || capCase.path == std::string("update.delta")) {
            // Fetched whole instead.
            EXPECT_TRUE(game.read("big.bin") == newBig());
            EXPECT_EQ(game.read("small.txt"), kNewSmall);
        } else {
            EXPECT_TRUE(game.read("big.bin") == oldBig());
            EXPECT_EQ(game.read("small.txt"), kOldSmall);
            EXPECT_FALSE(game.exists("update.dat") && game.read("update.dat").size() > capCase.cap);
        }
        expectNoWorkingFilesLeft(game);
    }

    if (!capCase.repairedByPlainUpdater) {
        return;
    }
    NginxOptions good;
    good.root = served.path();
    NginxServer nginx(good);
    const std::size_t toldBefore = game.logMessages().size();
    const MeasuredRun repair = runMeasured(game, nginx.httpsUrl(), nginx.caFile());
    ASSERT_TRUE(endedCleanly(repair));
    EXPECT_EQ(game.logMessages().size(), toldBefore) << repair.stderrText;
    EXPECT_TRUE(game.read("big.bin") == newBig());
    EXPECT_EQ(game.read("small.txt"), kNewSmall);
    expectNoWorkingFilesLeft(game);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessWholeFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

}  // namespace
