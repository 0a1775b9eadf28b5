// Transient server faults are tried again, from where the bytes stopped,
// and the file still installs within its retries.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Noise: the packed stream is as large as the file, and large enough for
// its packed bytes to be kept (and resumed from) on disk.
const std::string& newData() {
    static const std::string bytes = pseudoRandomBytes(600 * 1024, 41);
    return bytes;
}

struct RetryCase {
    const char* name;
    const char* behaviour;  // the route of /data.bin, as JSON
    int retries;            // how many the log tells
    const char* cause;      // the pattern of each retry's line
    bool resumes;           // the retry asks for the bytes after those received
};

void PrintTo(const RetryCase& retry, std::ostream* out) { *out << retry.name; }

const RetryCase kRetries[] = {
    // The second answer is already the rest of the file (206).
    {"ResetTwiceMidBody", R"({"behaviour": "reset_first", "times": 2, "fraction": 0.5})", 2,
     "Transfer retried: {SITE}data.bin - * (HTTP 20*)", true},
    {"BusyWithRetryAfter",
     R"({"behaviour": "status_first", "times": 1, "status": "503 Service Unavailable",
         "retry_after": "1"})",
     1, "Transfer retried: {SITE}data.bin - * (HTTP 503)", false},
    // Less than 1 KiB/s for 30 s counts as stalled.
    {"StallsOnce", R"({"behaviour": "stall_first", "times": 1, "fraction": 0.5})", 1,
     "Transfer retried: {SITE}data.bin - * (HTTP 200)", true},
};

class Retry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retry, TheFileInstallsWithinItsRetries) {
    const RetryCase& retry = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("data.bin", newData());
    site.add("next.dat", "next\n");
    site.write();
    Installation game;
    game.put("data.bin", "old\n");

    MisbehavingServer server(served.path(), {{"/data.bin", retry.behaviour}});
    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run));
    EXPECT_TRUE(game.read("data.bin") == newData()) << "data.bin is not the new file";
    EXPECT_EQ(game.read("next.dat"), "next\n");
    const std::vector<std::string> told(static_cast<std::size_t>(retry.retries), retry.cause);
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), withSite(told, server.url())));
    expectNoWorkingFilesLeft(game);

    const std::vector<std::string> events = server.events();
    const auto asked = std::count_if(events.begin(), events.end(), [](const std::string& line) {
        return line.rfind("GET /data.bin", 0) == 0;
    });
    EXPECT_EQ(asked, retry.retries + 1);
    const auto ranged = std::count_if(events.begin(), events.end(), [](const std::string& line) {
        return line.rfind("GET /data.bin range=bytes=", 0) == 0;
    });
    EXPECT_EQ(ranged, retry.resumes ? retry.retries : 0) << ::testing::PrintToString(events);
}

INSTANTIATE_TEST_SUITE_P(Cases, Retry, ::testing::ValuesIn(kRetries),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
