// One updater per game folder: a second one started while the first runs
// says it is waiting, waits, and runs no pass of its own (the folder was just
// brought up to date), then starts the client as always; a lock whose holder
// dies (killed, crashed) is dropped with it, so the folder is never left
// locked.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "format/working_files.h"
#include "pass/user_messages.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether some process holds the folder's lock now.
bool lockHeld(const Installation& game) {
    const fs::path path = game.folder() / workingFiles::kFolderLock;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t manifestRequests(const NginxServer& server) {
    const std::vector<std::string> paths = server.accessLogLines();
    return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& path) {
        return path.find(workingFiles::kManifest) != std::string::npos;
    }));
}

// The updater in game, its output in files of its own (the installation's
// default files would be shared by both runs).
std::unique_ptr<ChildProcess> startUpdater(const Installation& game, const NginxServer& server,
                                           const std::string& which) {
    ChildOptions options = game.runOptions({game.program()}, server.httpsUrl(), server.caFile());
    options.stdoutFile = game.sandbox() / (which + ".out");
    options.stderrFile = game.sandbox() / (which + ".err");
    return std::make_unique<ChildProcess>(std::move(options));
}

bool saysItWaits(ChildProcess& updater) {
    return updater.stderrText().find(kWaitingForOtherUpdaterStatus) != std::string::npos;
}

TEST(FolderLock, ASecondUpdaterWaitsForTheFirstAndRunsNoPassOfItsOwn) {
    NginxOptions slow;
    slow.limitRate = "128k";  // big.bin takes about 8 s
    NginxServer server(slow);
    UpdateDirectory site(server.root());
    const std::string big = pseudoRandomBytes(1024 * 1024, 41);
    site.add("big.bin", big);
    site.write();
    Installation game;
    game.installClientStub();

    const std::unique_ptr<ChildProcess> first = startUpdater(game, server, "first");
    ASSERT_TRUE(eventually([&] { return lockHeld(game); }, 30s)) << first->stderrText();
    const std::unique_ptr<ChildProcess> second = startUpdater(game, server, "second");
    ASSERT_TRUE(eventually([&] { return saysItWaits(*second) || !second->running(); }, 30s));
    EXPECT_TRUE(saysItWaits(*second)) << second->stderrText();
    EXPECT_TRUE(first->running()) << "the first updater ended before the second waited";

    EXPECT_TRUE(first->waitOrKill(kRunBound).exitedWith(0)) << first->stderrText();
    EXPECT_TRUE(second->waitOrKill(kRunBound).exitedWith(0)) << second->stderrText();
    EXPECT_TRUE(game.read("big.bin") == big);
    server.awaitAccessLogLines(2);
    EXPECT_EQ(manifestRequests(server), 1u) << "the second updater ran a pass of its own";
    EXPECT_FALSE(game.waitForClientMarker(10s).empty());
}

TEST(FolderLock, ALockWhoseHolderIsKilledIsDroppedWithIt) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("a.dat", "contents of a\n");
    site.write();
    Installation game;
    game.installClientStub();
    fs::create_directories(game.folder() / workingFiles::kStagingFolder);

    // Another updater, as far as the lock goes: it holds it and never ends.
    ChildOptions holder;
    holder.arguments = {"python3", "-c",
                        "import fcntl, os, time\n"
                        "fd = os.open('" + std::string(workingFiles::kFolderLock) + "', os.O_RDWR | os.O_CREAT)\n"
                        "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                        "time.sleep(600)\n"};
    holder.workingDirectory = game.folder();
    ChildProcess holding(holder);
    ASSERT_TRUE(eventually([&] { return lockHeld(game); }, 30s));

    const std::unique_ptr<ChildProcess> waiting = startUpdater(game, server, "waiting");
    ASSERT_TRUE(eventually([&] { return saysItWaits(*waiting) || !waiting->running(); }, 30s));
    EXPECT_TRUE(waiting->running()) << waiting->stderrText();
    holding.waitOrKill(0ms);

    EXPECT_TRUE(waiting->waitOrKill(kRunBound).exitedWith(0)) << waiting->stderrText();
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "the client was not started";
    EXPECT_EQ(manifestRequests(server), 0u);
    EXPECT_FALSE(lockHeld(game));
}

}  // namespace
