// The program stopped in the middle of a large transfer: killed outright,
// or closed by the user. The installed file is never half-written.

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kPakSize = 4 * 1024 * 1024;
// At this rate the pak takes about 16 s: ample time to interrupt it.
constexpr const char* kSlowRate = "256k";
constexpr std::uintmax_t kStagedBeforeInterrupt = 128 * 1024;

const std::string& oldPak() {
    static const std::string bytes = pseudoRandomBytes(kPakSize, 11);
    return bytes;
}

const std::string& newPak() {
    static const std::string bytes = pseudoRandomBytes(kPakSize, 12);
    return bytes;
}

// The bytes in the staging folder.
std::uintmax_t stagedBytes(const Installation& game) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.folder() / ".quorvel", error)) {
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(item.path(), sizeError);
        total += sizeError ? 0 : size;
    }
    return total;
}

// Waits until the staging folder holds at least the given bytes while the
// program still runs: proof that the transfer is under way.
::testing::AssertionResult transferUnderWay(const Installation& game, ChildProcess& updater) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!updater.running()) {
            return ::testing::AssertionFailure()
                   << "the program ended first (" << *updater.status() << "):\n"
                   << updater.stderrText();
        }
        if (stagedBytes(game) >= kStagedBeforeInterrupt) {
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "the staging file did not grow";
}

class Interruption : public ::testing::Test {
protected:
    void SetUp() override {
        site_.add("big.pak", newPak());
        site_.write();
        game_.put("big.pak", oldPak());
    }

    NginxOptions slowServer() const {
        NginxOptions options;
        options.root = served_.path();
        options.limitRate = kSlowRate;
        return options;
    }

    TempDir served_;
    UpdateDirectory site_{served_.path()};
    Installation game_;
};

TEST_F(Interruption, KilledProgramLeavesTheOldFileAndTheNextRunCompletes) {
    {
        NginxServer slow(slowServer());
        const auto updater = game_.start(slow.httpsUrl(), slow.caFile());
        ASSERT_TRUE(transferUnderWay(game_, *updater));

        updater->sendSignal(SIGKILL);
        const ExitStatus status = updater->waitOrKill(30s);

        EXPECT_EQ(status.signal, SIGKILL) << status;
        EXPECT_TRUE(game_.read("big.pak") == oldPak()) << "the installed file changed";
    }

    NginxOptions fastOptions;
    fastOptions.root = served_.path();
    NginxServer fast(fastOptions);
    const UpdaterRun run = game_.run(fast.httpsUrl(), fast.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game_.read("big.pak") == newPak()) << "the update did not complete";
    // The staging file the killed run left is gone too.
    EXPECT_EQ(game_.files(), (std::vector<std::string>{"big.pak", "update.dat"}));
}

TEST_F(Interruption, ClosedByTheUserStartsTheClientAtOnce) {
    game_.installClientStub();
    NginxServer slow(slowServer());
    const auto updater = game_.start(slow.httpsUrl(), slow.caFile());
    ASSERT_TRUE(transferUnderWay(game_, *updater));

    updater->sendSignal(SIGTERM);
    // The transfer alone would still need many seconds; the bound only
    // keeps a program that ignores the signal from hanging the suite.
    const ExitStatus status = updater->waitOrKill(30s);

    EXPECT_TRUE(status.exitedWith(0)) << status << "\n" << updater->stderrText();
    EXPECT_NE(updater->stderrText().find("Update interrupted."), std::string::npos);
    // The client ran while the packed bytes were still staged: it did not
    // wait for the transfer to end.
    const std::string marker = game_.waitForClientMarker(10s);
    ASSERT_FALSE(marker.empty()) << "vask.exe did not run";
    EXPECT_GE(stagedBytes(game_), kStagedBeforeInterrupt);
    const std::string installed = game_.read("big.pak");
    EXPECT_TRUE(installed == oldPak() || installed == newPak())
        << "big.pak is neither the old nor the new file (" << installed.size() << " bytes)";
}

}  // namespace
