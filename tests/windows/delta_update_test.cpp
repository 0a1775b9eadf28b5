// QuorvelUpdater.exe under Wine rebuilds a stale file from a binary delta:
// the installed copy mapped through CreateFileMapping, the new file created
// at its listed size and mapped, the delta fetched as one range of its
// delta file, and the result installed byte for byte.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/delta_store.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace {

// Half text, half noise; the new version differs in two places.
std::string oldVersion() {
    std::string bytes;
    for (int row = 0; bytes.size() < 256 * 1024; ++row) {
        bytes += "row " + std::to_string(row) + " = " + std::to_string(row * 7919 % 10007) + "\r\n";
    }
    return bytes + pseudoRandomBytes(256 * 1024, 7);
}

std::string newVersion() {
    std::string bytes = oldVersion();
    bytes.replace(1000, 512, pseudoRandomBytes(512, 9));
    bytes.replace(300 * 1024, 2048, pseudoRandomBytes(2048, 11));
    return bytes;
}

TEST(WineDeltaUpdate, RebuildsAStaleFileFromItsDelta) {
    NginxServer server;
    UpdateDirectory site(server.root());
    DeltaStore store(site);
    const std::string before = oldVersion();
    const std::string after = newVersion();
    site.add("data/game.bin", after);
    store.add("data/game.bin", {before}, after);
    site.write();
    store.write();
    WineGame game;
    game.put("data/game.bin", before);

    const ExitStatus run = game.runUpdater(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.exitedWith(0)) << run;
    EXPECT_TRUE(game.read("data/game.bin") == after) << "not the new version";
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    const std::vector<AccessLogEntry> log = server.accessLog();
    const auto deltaRanges = std::count_if(log.begin(), log.end(), [](const AccessLogEntry& entry) {
        return entry.path.rfind("/update.deltas/", 0) == 0 && entry.status == 206;
    });
    const auto whole = std::count_if(log.begin(), log.end(), [](const AccessLogEntry& entry) {
        return entry.path == "/data/game.bin";
    });
    EXPECT_EQ(deltaRanges, 1) << ::testing::PrintToString(pathsOf(log));
    EXPECT_EQ(whole, 0) << ::testing::PrintToString(pathsOf(log));
    EXPECT_FALSE(game.exists(".quorvel/update.delta"));
}

}  // namespace
