// QuorvelUpdater.exe under Wine on a small disk (a tmpfs mounted as the
// game folder; Wine reports its free space through GetDiskFreeSpaceExW): a
// release that does not fit is told in the log and on the status line,
// nothing is fetched, nothing changes, and the client starts.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "support/log_reading.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(WineSmallDisk, AReleaseThatDoesNotFitIsToldAndNothingIsFetched) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("big.bin", pseudoRandomBytes(3 * 1024 * 1024, 5));
    site.write();
    WineGame game;
    const std::string client = readFileBytes(game.folder() / "vask.exe");
    if (::mount("tmpfs", game.folder().c_str(), "tmpfs", 0, "size=2048k,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{game.folder()};
    game.put("vask.exe", client);
    game.put("big.bin", "old big file\n");
    // 3 MiB unpacked and as much packed kept for resume, on 2 MiB less the client.
    const std::string pattern = "Not enough disk space: 7 MB needed, * MB free";

    const auto updater = game.startUpdater(server.httpUrl());
    // The line stays up for a moment before the dialog ends.
    ProbeResult dialog;
    const bool shown = eventually(
        [&] {
            dialog = probeWindow("Quorvel Updater", 2);
            return matchesWildcard(dialog.status, pattern) || !updater->running();
        },
        90s);
    const ExitStatus status = updater->waitOrKill(kWineRunBound);

    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_TRUE(shown && matchesWildcard(dialog.status, pattern)) << dialog.output;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), {pattern}));
    EXPECT_EQ(server.awaitAccessLogLines(1), std::vector<std::string>{"/update.dat"});
    EXPECT_EQ(game.read("big.bin"), "old big file\n");
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
}

}  // namespace
