// A server that trickles a small file just above the stall rule's rate
// (1.1 KB/s against its 1 KiB/s) is cut off at the manifest's budget as a
// stalled one would be: one request, no retry, the failure logged, the
// client started, where the answer alone would take minutes. update.dat
// cut so means no update; update.idx cut so means files fetched whole. (No
// timings are asserted: the bench measures the wait; the run ending by
// itself, well inside the harness's bound, is the bounded outcome.)

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

using namespace std::chrono_literals;

namespace {

const std::string kOldData = "old data, installed long ago\n";

// 110 bytes every 0.1 s, 1.1 KB/s, of a file of 300 KB: about 4.5 minutes,
// past the harness's bound.
constexpr const char* kTrickled = "trickled.bin";
constexpr const char* kTrickle = R"({"behaviour": "drip", "file": "trickled.bin", "piece": 110, "delay": 0.1})";

struct TrickleCase {
    const char* name;
    const char* trickled;  // the path the server trickles
    bool installed;        // the stale file installed after all
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.name; }

const TrickleCase kTrickles[] = {
    // No manifest: nothing fetched, the old file stays.
    {"Manifest", "update.dat", false},
    // No chunk index: the stale file comes whole.
    {"ChunkIndex", "update.idx", true},
};

class TrickledSmallFile : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(TrickledSmallFile, IsCutOffAtTheBudgetAndTheClientStarts) {
    const TrickleCase& c = GetParam();
    // 200 KiB: stale beside an installed file, so the pass asks for update.idx.
    const std::string newData = pseudoRandomBytes(200 * 1024, 41);
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("data.bin", newData);
    site.add("other.bin", "unchanged\n");
    site.write();
    writeFileBytes(served.path() / kTrickled, std::string(300'000, 'x'));
    Installation game;
    game.put("data.bin", kOldData);
    game.put("other.bin", "unchanged\n");
    game.installClientStub();

    MisbehavingServer server(served.path(), {{std::string("/") + c.trickled, kTrickle}});
    const auto started = std::chrono::steady_clock::now();
    const MeasuredRun run = runMeasured(game, server.url());
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    RecordProperty("waited_seconds", static_cast<int>(waited.count()));

    ASSERT_TRUE(endedCleanly(run)) << "ended by the harness after " << waited.count() << " s";
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
    const std::string url = server.url() + c.trickled;
    const std::vector<std::string> log = game.logMessages();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return matchesWildcard(line, "Transfer failed: " + url + " - *timed out* (HTTP 200)");
    })) << ::testing::PrintToString(log);
    const std::vector<std::string> events = server.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "GET /" + std::string(c.trickled)), 1)
        << "a cut-off trickle is not tried again: " << ::testing::PrintToString(events);
    EXPECT_EQ(game.read("data.bin") == newData, c.installed);
    if (!c.installed) {
        EXPECT_EQ(game.read("data.bin"), kOldData);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrickledSmallFile, ::testing::ValuesIn(kTrickles),
                         [](const ::testing::TestParamInfo<TrickleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
