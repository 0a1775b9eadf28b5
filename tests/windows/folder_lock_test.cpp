// One updater per game folder under Wine: QuorvelUpdater.exe started while
// another process holds the folder's lock as a running updater does
// (LockFileEx on .quorvel\lock) shows in its dialog that it waits, runs no
// pass once the lock is free, and starts the client as always.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pass/user_messages.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCaption = "Quorvel Updater";

TEST(WineFolderLock, ASecondUpdaterShowsItWaitsAndRunsNoPassOfItsOwn) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("a.dat", "contents of a\n");
    site.write();
    WineGame game;
    const fs::path release = game.sandbox() / "release-lock";
    const auto locker = startUnderWine(helperExe("folder_locker"), {windowsPath(release)}, game.folder());
    ASSERT_TRUE(eventually(
        [&] { return locker->stdoutText().find("locked") != std::string::npos || !locker->running(); }, 60s));
    ASSERT_TRUE(locker->running()) << locker->stdoutText() << locker->stderrText();

    const auto updater = game.startUpdater(server.httpsUrl(), server.caFile());
    ProbeResult seen;
    eventually(
        [&] {
            seen = probeWindow(kCaption, 5);
            return seen.status == kWaitingForOtherUpdaterStatus || !updater->running();
        },
        90s);
    EXPECT_EQ(seen.status, kWaitingForOtherUpdaterStatus) << seen.output;
    EXPECT_TRUE(updater->running());

    writeFileBytes(release, "");
    EXPECT_TRUE(locker->waitOrKill(kWineRunBound).exitedWith(0));
    const ExitStatus status = updater->waitOrKill(kWineRunBound);
    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    EXPECT_TRUE(server.accessLogLines().empty()) << "the second updater ran a pass";
    EXPECT_FALSE(game.exists("a.dat"));
}

}  // namespace
