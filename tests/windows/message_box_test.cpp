// A stale installed file held open by another Windows program, as a running
// game holds its data: QuorvelUpdater.exe under Wine waits about 2 s, then
// tells the user in the "Updating Error" box, keeps the old file, and goes
// on once it is dismissed. Held only for a moment (a virus scanner, an
// indexer), it is waited out and installed with no box.

#include <filesystem>
#include <memory>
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

constexpr const char* kBoxCaption = "Updating Error";
const std::string kOldHeld = "held, old\n";
const std::string kNewHeld = "held, new and longer\n";
const std::string kOldAfter = "after, old\n";
const std::string kNewAfter = "after, new and longer\n";

// What the folder and the updater look like, for a failure message.
std::string describe(const WineGame& game, ChildProcess& updater) {
    std::string text = updater.running() ? "updater running" : "updater ended";
    text += "\nfiles:";
    for (const std::string& name : game.files()) {
        text += " " + name;
    }
    text += "\nheld.dat: " + game.read("held.dat") + "after.dat: " + game.read("after.dat");
    for (const std::string& message : game.logMessages()) {
        text += "log: " + message + "\n";
    }
    return text + "stderr: " + readFileBytes(game.sandbox() / "updater.stderr");
}

// held.dat and after.dat installed old, listed new.
void publishHeldAndAfter(const NginxServer& server, const WineGame& game) {
    UpdateDirectory site(server.root());
    site.add("held.dat", kNewHeld);
    site.add("after.dat", kNewAfter);
    site.write();
    game.put("held.dat", kOldHeld);
    game.put("after.dat", kOldAfter);
}

// file_holder holding held.dat without sharing until release appears;
// returns once it holds it (or has ended).
std::unique_ptr<ChildProcess> holdHeldFile(const WineGame& game, const fs::path& release) {
    auto holder = startUnderWine(helperExe("file_holder"), {"held.dat", windowsPath(release)},
                                 game.folder());
    eventually(
        [&] {
            return holder->stdoutText().find("holding") != std::string::npos || !holder->running();
        },
        60s);
    return holder;
}

// held.dat held by file_holder until release appears, both files stale.
class WineMessageBox : public ::testing::Test {
protected:
    void SetUp() override {
        publishHeldAndAfter(server, game);
        holder = holdHeldFile(game, release);
        ASSERT_TRUE(holder->running()) << holder->stdoutText() << holder->stderrText();
    }

    NginxServer server;
    WineGame game;
    const fs::path release = game.sandbox() / "release-held.dat";
    std::unique_ptr<ChildProcess> holder;
};

TEST_F(WineMessageBox, AFileInUseIsReportedKeptAndThePassGoesOnOnceDismissed) {

    const auto updater = game.startUpdater(server.httpUrl());

    ProbeResult box;
    eventually(
        [&] {
            box = probeWindow(kBoxCaption, 5);
            return box.found || !updater->running();
        },
        90s);
    ASSERT_TRUE(box.found) << box.output << describe(game, *updater);
    EXPECT_EQ(box.texts, std::vector<std::string>{
                             "Cannot open the file held.dat for writing.  The file is in use.  "
                             "Please close the game first to prevent this problem."});
    // The pass waits for the user. (Files fetched side by side with the
    // held one may be in place already.)
    EXPECT_TRUE(updater->running());

    const ProbeResult pressed = probeWindow(kBoxCaption, 5, "ok");
    ASSERT_TRUE(pressed.found) << pressed.output;
    const ExitStatus status = updater->waitOrKill(kWineRunBound);

    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.read("after.dat"), kNewAfter);
    EXPECT_EQ(game.read("held.dat"), kOldHeld);
    // The file was waited for before the box, and that told once.
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{"File in use, retrying: held.dat"});
    EXPECT_FALSE(game.exists("temp"));
    EXPECT_FALSE(game.exists("temp.download"));
    const std::vector<std::string> record = game.awaitClientRecord(1, 30s);
    ASSERT_EQ(record.size(), 1u) << "the client was not started";
    EXPECT_NE(record[0].find("dialog=gone"), std::string::npos) << record[0];

    writeFileBytes(release, "");
    const ExitStatus released = holder->waitOrKill(60s);
    EXPECT_TRUE(released.exitedWith(0)) << released;
    EXPECT_EQ(game.read("held.dat"), kOldHeld);
}

bool logs(const WineGame& game, const std::string& message) {
    for (const std::string& logged : game.logMessages()) {
        if (logged == message) {
            return true;
        }
    }
    return false;
}

// Let go within the wait, as a scanner would: no box, the wait logged once.
TEST_F(WineMessageBox, AFileHeldForAMomentInstallsWithNoBox) {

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
    EXPECT_EQ(game.read("after.dat"), kNewAfter);
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{waiting});
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    EXPECT_TRUE(holder->waitOrKill(60s).exitedWith(0));
}

}  // namespace
