// A stale installed file another Windows program holds for a moment, as a
// virus scanner or an indexer does: QuorvelUpdater.exe under Wine waits it
// out, installs it with no message box and logs the wait once.
// (Held for longer, the box comes as before: message_box_test.cpp.)

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldHeld = "held, old\n";
const std::string kNewHeld = "held, new and longer\n";

bool logs(const WineGame& game, const std::string& message) {
    for (const std::string& logged : game.logMessages()) {
        if (logged == message) {
            return true;
        }
    }
    return false;
}

TEST(WineHeldFile, LetGoWithinTheWaitInstallsWithNoBox) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("held.dat", kNewHeld);
    site.add("after.dat", "after, new\n");
    site.write();
    WineGame game;
    game.put("held.dat", kOldHeld);
    game.put("after.dat", "after, old\n");

    const fs::path release = game.sandbox() / "release-held.dat";
    const auto holder = startUnderWine(helperExe("file_holder"), {"held.dat", windowsPath(release)},
                                       game.folder());
    ASSERT_TRUE(eventually(
        [&] {
            return holder->stdoutText().find("holding") != std::string::npos || !holder->running();
        },
        60s));
    ASSERT_TRUE(holder->running()) << holder->stdoutText() << holder->stderrText();

    const auto updater = game.startUpdater(server.httpUrl());
    const std::string waiting = "File in use, retrying: held.dat";
    const bool waited = eventually([&] { return logs(game, waiting) || !updater->running(); }, 90s);
    // Held about half a second more, then let go (the holder looks every 100 ms).
    std::this_thread::sleep_for(500ms);
    writeFileBytes(release, "");
    ASSERT_TRUE(waited);

    const std::optional<ExitStatus> status = updater->waitFor(60s);
    if (!status) {
        const ProbeResult box = probeWindow("Updating Error", 5, "ok");
        FAIL() << "the updater did not end; box: " << (box.found ? box.texts.front() : "none");
    }
    EXPECT_TRUE(status->exitedWith(0)) << *status;
    EXPECT_EQ(game.read("held.dat"), kNewHeld);
    EXPECT_EQ(game.read("after.dat"), "after, new\n");
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{waiting});
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    EXPECT_TRUE(holder->waitOrKill(60s).exitedWith(0));
}

}  // namespace
