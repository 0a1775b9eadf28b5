// A stale file is fetched while the lines after it are still being
// checked. The line after it names a pipe the test keeps shut until the
// stale file's request has reached the server: the check of that line
// cannot end before, so the request proves the overlap, with no timing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool requested(const NginxServer& server, const std::string& path) {
    for (const AccessLogEntry& entry : server.accessLog()) {
        if (entry.path == path) {
            return true;
        }
    }
    return false;
}

// Opens the pipe for writing once its reader has it open, within bound; -1
// otherwise.
int openPipeForWriting(const fs::path& pipe, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline) {
            return fd;
        }
        std::this_thread::sleep_for(10ms);
    }
}

TEST(OverlappedChecks, AStaleFileIsRequestedWhileALaterLineIsStillChecked) {
    NginxServer server;
    UpdateDirectory site(server.root());
    const std::string pipeBytes = "the bytes the pipe gives\n";
    site.add("a.dat", "the new release of a\n");
    site.add("b.pipe", pipeBytes);
    site.write();
    Installation game;
    game.put("a.dat", "the old release of a\n");
    const fs::path pipe = game.folder() / "b.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    std::unique_ptr<ChildProcess> pass = game.start(server.httpsUrl(), server.caFile());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!requested(server, "/a.dat") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const bool requestedFirst = requested(server, "/a.dat");
    // Let the check of the pipe end either way, so the pass can finish.
    const int fd = openPipeForWriting(pipe, 30s);
    ASSERT_GE(fd, 0) << "the pass never opened the pipe";
    EXPECT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    EXPECT_EQ(::write(fd, pipeBytes.data(), pipeBytes.size()), static_cast<ssize_t>(pipeBytes.size()));
    EXPECT_EQ(::close(fd), 0);
    const ExitStatus status = pass->waitOrKill(60s);

    EXPECT_TRUE(requestedFirst) << "a.dat was not requested while b.pipe was being checked";
    EXPECT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.read("a.dat"), "the new release of a\n");
    EXPECT_EQ(server.awaitAccessLogLines(2), (std::vector<std::string>{"/update.dat", "/a.dat"}));
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
}

}  // namespace
