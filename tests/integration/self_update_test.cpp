// The updater replacing its own executable: copied into the game folder and
// run from there, with a manifest that lists it with the bytes of another
// working build. Linux renames over a running file, so the pass installs it
// like any other, goes on with the code already running and starts the
// client; the next run starts the new program.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUpdaterName = "quorvel-updater";

TEST(SelfUpdate, TheRunningUpdaterIsReplacedAndTheNextRunStartsTheNewOne) {
    const std::string oldProgram = readFileBytes(QUORVEL_UPDATER_PROGRAM);
    const std::string newProgram = readFileBytes(QUORVEL_SERIAL_UPDATER_PROGRAM);
    ASSERT_NE(oldProgram, newProgram);
    NginxServer server;
    UpdateDirectory site(server.root());
    // Listed first, so the files after it are installed by a pass whose
    // executable is no longer at its name.
    site.add(kUpdaterName, newProgram);
    site.add("data/after.txt", "installed after the updater\n");
    site.write();
    Installation game;
    fs::copy_file(QUORVEL_UPDATER_PROGRAM, game.folder() / kUpdaterName);
    game.useProgram((game.folder() / kUpdaterName).string());
    game.installClientStub();

    const UpdaterRun first = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(first.status.exitedWith(0)) << first.status << "\n" << first.stderrText;
    EXPECT_TRUE(game.read(kUpdaterName) == newProgram) << "the updater is not the new build";
    EXPECT_EQ(game.read("data/after.txt"), "installed after the updater\n");
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    // Replaced in one rename: nothing set aside.
    EXPECT_FALSE(game.exists(".quorvel/updater.old"));
    const fs::perms bits = fs::status(game.folder() / kUpdaterName).permissions();
    EXPECT_EQ(bits & fs::perms::owner_exec, fs::perms::owner_exec)
        << "the new updater lost its permission to run";

    fs::remove(game.folder() / Installation::kClientMarker);
    const std::size_t firstRequests = server.awaitAccessLogLines(3).size();

    // Starting the name now starts the new bytes: the run must complete.
    const UpdaterRun second = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(second.status.exitedWith(0)) << second.status << "\n" << second.stderrText;
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run after the new one";
    const std::vector<std::string> requests = server.awaitAccessLogLines(firstRequests + 1);
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(firstRequests),
                                       requests.end()),
              std::vector<std::string>{"/update.dat"});
    EXPECT_TRUE(game.read(kUpdaterName) == newProgram);
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
}

}  // namespace
