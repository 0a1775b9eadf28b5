// Mirrors and channels under Wine: QuorvelUpdater.exe reads --channel from
// its command line as the console program does, and passes over a first
// mirror that refuses connections.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_reading.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace {

// Two passes against the same mirror list, the first on the beta channel and the second with no
// channel, each of which has to get past the dead first mirror before reaching the live one.
TEST(WineMirrors, ChannelFromTheSecondMirrorAndBack) {
    NginxServer server;
    UpdateDirectory stable(server.root());
    stable.add("readme.txt", "Quorvel stable\r\n");
    stable.write();
    UpdateDirectory beta(server.root() / "channels" / "beta");
    beta.add("readme.txt", "Quorvel beta\r\n");
    beta.write();
    // An HTTPS address on a port nothing listens on, so connecting to it is refused. It is listed
    // first, so every request is tried there before the working server.
    const std::string dead = "https://127.0.0.1:" + std::to_string(NginxServer::unusedPort()) + "/";
    const std::string mirrors = dead + " " + server.httpsUrl();
    WineGame game;

    // With --channel beta, update.dat and readme.txt come from channels/beta/ under the mirror
    // root.
    ASSERT_TRUE(game.runUpdater(mirrors, server.caFile(), {"--channel", "beta"}).exitedWith(0));
    EXPECT_EQ(game.read("readme.txt"), "Quorvel beta\r\n");
    ASSERT_TRUE(game.runUpdater(mirrors, server.caFile()).exitedWith(0));
    EXPECT_EQ(game.read("readme.txt"), "Quorvel stable\r\n");

    const std::vector<std::string> log = game.logMessages();
    // Only the channel pass announces its channel. Each pass logs one retry for the dead mirror,
    // and the * stands for the error text that follows the address.
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "Update channel beta");
    EXPECT_TRUE(matchesWildcard(log[1], "Transfer retried: " + dead + "channels/beta/update.dat - *")) << log[1];
    EXPECT_TRUE(matchesWildcard(log[2], "Transfer retried: " + dead + "update.dat - *")) << log[2];
}

}  // namespace
