// A server that cannot be reached, does not answer, or fails every file:
// the client starts, what was installed stays as it was, the bytes of a
// cut-off transfer stay for the next run, and the requests sent are bounded
// by the time budget rather than by the number of files. A server that is
// only busy for a moment, or slow but steady, still gets everything
// installed. (No timings are asserted: the bench measures them.)

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldData = "old data, installed long ago\n";

std::size_t countIf(const std::vector<std::string>& lines, const std::string& pattern) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return matchesWildcard(line, pattern); }));
}

// Packed bytes staged in .quorvel, the state file aside.
std::uintmax_t stagedPackedBytes(const Installation& game) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.folder() / ".quorvel", error)) {
        if (item.path().filename() != "state" && item.is_regular_file()) {
            total += item.file_size();
        }
    }
    return total;
}

void expectClientStarted(const Installation& game) {
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
}

// No manifest comes: the log tells each try of update.dat, nothing changes.
struct SilentServerCase {
    const char* name;
    Connections connections;
    std::vector<ServerRoute> routes;
    std::size_t requestsSeen;  // by the server: none when it takes no connection
};

void PrintTo(const SilentServerCase& c, std::ostream* out) { *out << c.name; }

const SilentServerCase kSilentServers[] = {
    {"PortTakesNoConnection", Connections::NeverAccepted, {}, 0},
    {"AcceptsAndNeverAnswers", Connections::Accepted, {{"*", R"({"behaviour": "silent"})"}}, 3},
};

class SilentServer : public ::testing::TestWithParam<SilentServerCase> {};

// Three tries of update.dat, each cut after a few seconds, fit the
// manifest budget: two retries told, then the failure.
TEST_P(SilentServer, TheClientStartsAfterAFewTriesOfTheManifest) {
    const SilentServerCase& c = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("data.bin", "new data\n");
    site.add("next.dat", "next\n");
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    game.installClientStub();

    MisbehavingServer server(served.path(), c.routes, false, c.connections);
    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run));
    expectClientStarted(game);
    EXPECT_TRUE(matchEachInOrder(game.logMessages(),
                                 withSite({"Transfer retried: {SITE}update.dat - * (HTTP 0)",
                                           "Transfer retried: {SITE}update.dat - * (HTTP 0)",
                                           "Transfer failed: {SITE}update.dat - * (HTTP 0)"},
                                          server.url())));
    // The status line said what the pass waited for.
    EXPECT_NE(run.stderrText.find("Connecting to the update server\n"), std::string::npos)
        << run.stderrText;
    EXPECT_EQ(game.read("data.bin"), kOldData);
    EXPECT_FALSE(game.exists("next.dat"));
    EXPECT_EQ(server.events().size(), c.requestsSeen) << ::testing::PrintToString(server.events());
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentServer, ::testing::ValuesIn(kSilentServers),
                         [](const ::testing::TestParamInfo<SilentServerCase>& info) {
                             return std::string(info.param.name);
                         });

// A good manifest of many stale files, then every file request fails; a
// large file is in flight, its answer stalled after half its bytes.
constexpr int kStaleFiles = 300;
constexpr const char* kLargeFile = "large.pak";
// Before the stop, each file was tried four times: over 1,200 requests.
constexpr std::size_t kRequestBound = 200;

const std::string& largeData() {
    static const std::string bytes = pseudoRandomBytes(600 * 1024, 23);
    return bytes;
}

std::string smallName(int i) { return "files/f" + std::to_string(i) + ".dat"; }
std::string smallData(int i) { return "new contents of file " + std::to_string(i) + "\n"; }

struct FailingServerCase {
    const char* name;
    const char* everyFile;  // the route of every file but the manifest
};

void PrintTo(const FailingServerCase& c, std::ostream* out) { *out << c.name; }

const FailingServerCase kFailingServers[] = {
    {"ResetsEveryFile", R"({"behaviour": "reset"})"},
    {"Error500ForEveryFile",
     R"({"behaviour": "status_first", "times": 1000000000, "status": 500})"},
};

class FailingServer : public ::testing::TestWithParam<FailingServerCase> {};

TEST_P(FailingServer, ThePassStopsLeavesEveryFileAsItIsAndTheNextRunResumes) {
    TempDir served;
    UpdateDirectory site(served.path());
    site.add(kLargeFile, largeData());  // first: in flight from the start
    Installation game;
    for (int i = 0; i < kStaleFiles; ++i) {
        site.add(smallName(i), smallData(i));
        if (i % 2 == 0) {
            game.put(smallName(i), kOldData);
        }
    }
    site.write();
    game.put(kLargeFile, kOldData);
    game.installClientStub();
    constexpr int kStale = kStaleFiles + 1;

    {
        MisbehavingServer server(served.path(),
                                 {{"/update.dat", R"({"behaviour": "serve"})"},
                                  {std::string("/") + kLargeFile,
                                   R"({"behaviour": "stall", "fraction": 0.5})"},
                                  {"*", GetParam().everyFile}});
        const MeasuredRun run = runMeasured(game, server.url());

        ASSERT_TRUE(endedCleanly(run));
        expectClientStarted(game);
        const std::vector<std::string> log = game.logMessages();
        ASSERT_FALSE(log.empty());
        // Files whose retries ran out before the stop are told one by one
        // (update.idx, asked for the large file, may be told too); the rest
        // in one line.
        const std::size_t toldFailed = countIf(log, "Transfer failed: *files/*") +
                                       countIf(log, std::string("Transfer failed: *") + kLargeFile + "*");
        EXPECT_EQ(log.back(), "Update server unavailable, " +
                                  std::to_string(kStale - static_cast<int>(toldFailed)) +
                                  " files not updated");
        EXPECT_LT(toldFailed, static_cast<std::size_t>(kStale) / 2);
        EXPECT_EQ(countIf(log, "Update server unavailable*"), 1u);
        expectEchoedOnStderr({log.back()}, run.stderrText);

        for (int i = 0; i < kStaleFiles; ++i) {
            if (i % 2 == 0) {
                EXPECT_EQ(game.read(smallName(i)), kOldData) << smallName(i);
            } else {
                EXPECT_FALSE(game.exists(smallName(i))) << smallName(i);
            }
        }
        EXPECT_EQ(game.read(kLargeFile), kOldData);
        // The half of the large file that came stays for the next run.
        EXPECT_GE(stagedPackedBytes(game), largeData().size() / 4);

        const std::vector<std::string> events = server.events();
        const std::size_t fileRequests =
            countIf(events, "GET /*") - countIf(events, "GET /update.dat*");
        EXPECT_LE(fileRequests, kRequestBound) << "requests for files";
    }

    // The server is back: everything installs, the large file from where
    // its bytes stopped.
    MisbehavingServer good(served.path(), {});
    const MeasuredRun repair = runMeasured(game, good.url());

    ASSERT_TRUE(endedCleanly(repair));
    EXPECT_TRUE(game.read(kLargeFile) == largeData()) << kLargeFile << " is not the new file";
    for (int i = 0; i < kStaleFiles; ++i) {
        EXPECT_EQ(game.read(smallName(i)), smallData(i)) << smallName(i);
    }
    const std::vector<std::string> events = good.events();
    EXPECT_EQ(countIf(events, std::string("GET /") + kLargeFile + " range=bytes=*"), 1u)
        << ::testing::PrintToString(events);
    expectNoWorkingFilesLeft(game);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingServer, ::testing::ValuesIn(kFailingServers),
                         [](const ::testing::TestParamInfo<FailingServerCase>& info) {
                             return std::string(info.param.name);
                         });

// Servers that work, if not at once or not fast: every file installs, and
// the pass is never stopped.
struct WorkingServerCase {
    const char* name;
    const char* everyPath;   // the route of every path, the manifest's too
    int files;
    std::size_t fileBytes;   // noise: packed about as large
    std::size_t retries;     // told, each for a 503
};

void PrintTo(const WorkingServerCase& c, std::ostream* out) { *out << c.name; }

const WorkingServerCase kWorkingServers[] = {
    // Each file's first request, or its first two, get 503 (the manifest's
    // too): failures for every transfer, but never for long.
    {"BusyOnceWithRetryAfter",
     R"({"behaviour": "status_first", "times": 1, "status": 503, "retry_after": "1"})", 40, 2000,
     41},
    {"BusyTwiceWithRetryAfter",
     R"({"behaviour": "status_first", "times": 2, "status": 503, "retry_after": "1"})", 20, 2000,
     42},
    // Some 48 KiB/s: 1.5 MiB take half a minute.
    {"SlowSteadyLink", R"({"behaviour": "drip", "piece": 4915, "delay": 0.1})", 1,
     1536 * 1024, 0},
};

class WorkingServer : public ::testing::TestWithParam<WorkingServerCase> {};

TEST_P(WorkingServer, EveryFileInstalls) {
    const WorkingServerCase& c = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    std::vector<std::string> data;
    for (int i = 0; i < c.files; ++i) {
        data.push_back(pseudoRandomBytes(c.fileBytes, static_cast<unsigned>(100 + i)));
        site.add(smallName(i), data.back());
    }
    site.write();
    Installation game;
    game.installClientStub();

    MisbehavingServer server(served.path(), {{"*", c.everyPath}});
    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run));
    expectClientStarted(game);
    for (int i = 0; i < c.files; ++i) {
        EXPECT_TRUE(game.read(smallName(i)) == data[static_cast<std::size_t>(i)]) << smallName(i);
    }
    const std::vector<std::string> log = game.logMessages();
    EXPECT_EQ(countIf(log, "Transfer retried: * (HTTP 503)"), c.retries)
        << ::testing::PrintToString(log);
    EXPECT_EQ(log.size(), c.retries) << ::testing::PrintToString(log);
    EXPECT_EQ(server.events().size(), 1 + static_cast<std::size_t>(c.files) + c.retries);
    expectNoWorkingFilesLeft(game);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkingServer, ::testing::ValuesIn(kWorkingServers),
                         [](const ::testing::TestParamInfo<WorkingServerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
