// The console program's own surroundings turned hostile: a stderr whose
// reader is gone, or one nobody drains, so that it fills up. The pass must
// not die of it, and closing the "dialog" must still start the client at
// once. However the pass ends, the client starts with an ordinary signal
// state: nothing blocked or ignored that the program needed for itself.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldData = "old data, installed long ago\n";
const std::string kNewData = "new data, just published\n";
// Far more problem lines than a pipe holds (64 KiB).
constexpr int kBadLines = 5000;

enum class Ending {
    Completed,
    // SIGTERM once the server stalls data.bin's transfer.
    ClosedDuringStalledTransfer,
    // SIGTERM once the pass is stuck writing to the full stderr.
    ClosedWhileStderrIsFull,
};

struct ClientLaunchCase {
    const char* name;
    Ending ending;
    const char* stderrPipe;  // see startMeasured; "" for a file
};

void PrintTo(const ClientLaunchCase& launch, std::ostream* out) { *out << launch.name; }

const ClientLaunchCase kLaunches[] = {
    {"PassCompleted", Ending::Completed, ""},
    {"ClosedDuringStalledTransfer", Ending::ClosedDuringStalledTransfer, ""},
    {"StderrIsAClosedPipe", Ending::Completed, "closed"},
    {"ClosedWhileStderrIsNotDrained", Ending::ClosedWhileStderrIsFull, "undrained"},
};

std::uint64_t hexField(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string name;
    std::string value;
    while (in >> name >> value) {
        if (name == key) {
            return std::stoull(value, nullptr, 16);
        }
    }
    ADD_FAILURE() << "no " << key << " in " << text;
    return 0;
}

bool has(std::uint64_t set, int signalNumber) { return (set >> (signalNumber - 1)) & 1u; }

class ClientLaunch : public ::testing::TestWithParam<ClientLaunchCase> {};

TEST_P(ClientLaunch, PassSurvivesAndTheClientStartsWithAnOrdinarySignalState) {
    const ClientLaunchCase& launch = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    // Problems for stderr first (gone.dat; a flood of bad lines when stderr
    // is to fill up), then the file that is to arrive.
    site.list("gone.dat", "not on the server\n");
    if (launch.ending == Ending::ClosedWhileStderrIsFull) {
        for (int i = 0; i < kBadLines; ++i) {
            site.addLine("bad line " + std::to_string(i) + " without a single comma in it");
        }
    }
    site.add("data.bin", kNewData);
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    fs::copy_file(QUORVEL_CLIENT_PROBE, game.folder() / "vask.exe");
    NginxOptions options;
    options.root = served.path();
    NginxServer nginx(options);
    MisbehavingServer stalling(served.path(),
                               {{"/data.bin", R"({"behaviour": "stall", "fraction": 0.5})"}});

    MeasuredRun run;
    switch (launch.ending) {
    case Ending::Completed:
        run = runMeasured(game, nginx.httpsUrl(), nginx.caFile(), -1, launch.stderrPipe);
        EXPECT_EQ(game.read("data.bin"), kNewData);
        EXPECT_EQ(game.logMessages().size(), 3u);
        break;
    case Ending::ClosedDuringStalledTransfer: {
        const auto updater = startMeasured(game, stalling.url(), {}, -1, launch.stderrPipe);
        ASSERT_TRUE(stalling.awaitEvent("stalled /data.bin", 30s)) << updater->stderrText();
        updater->sendSignal(SIGTERM);
        run = finishMeasured(game, *updater);
        EXPECT_EQ(game.read("data.bin"), kOldData);
        break;
    }
    case Ending::ClosedWhileStderrIsFull: {
        const auto updater =
            startMeasured(game, nginx.httpsUrl(), nginx.caFile(), -1, launch.stderrPipe);
        // Stuck: the log stops growing long before the last bad line.
        std::uintmax_t logged = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::uintmax_t before = logged;
                std::this_thread::sleep_for(300ms);
                logged = 0;
                for (const std::string& name : game.logFiles()) {
                    logged += fs::file_size(game.folder() / name);
                }
                return logged > 0 && logged == before;
            },
            30s));
        ASSERT_TRUE(updater->running()) << "the pass did not get stuck on stderr";
        updater->sendSignal(SIGTERM);
        // The bound only keeps a program that does not end from hanging the suite.
        ASSERT_TRUE(updater->waitFor(15s)) << "closing waited for stderr";
        run = finishMeasured(game, *updater);
        EXPECT_EQ(game.read("data.bin"), kOldData);
        EXPECT_LT(game.logMessages().size(), static_cast<std::size_t>(kBadLines));
        break;
    }
    }

    ASSERT_TRUE(endedCleanly(run));
    const fs::path report = game.folder() / "client-signals.txt";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(report); }, 10s)) << "vask.exe did not run";
    const std::string signals = readFileBytes(report);
    const std::uint64_t blocked = hexField(signals, "blocked");
    const std::uint64_t ignored = hexField(signals, "ignored");
    for (int signalNumber : {SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGHUP, SIGQUIT}) {
        EXPECT_FALSE(has(blocked, signalNumber))
            << "the client starts with signal " << signalNumber << " blocked";
        EXPECT_FALSE(has(ignored, signalNumber))
            << "the client starts with signal " << signalNumber << " ignored";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientLaunch, ::testing::ValuesIn(kLaunches),
                         [](const ::testing::TestParamInfo<ClientLaunchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
