// A release with a name whose full path is past MAX_PATH (about 300
// characters in nested folders): QuorvelUpdater.exe under Wine installs it
// byte for byte, finds it current on the next pass and fetches nothing.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string nestedName(const std::string& file) {
    std::string name;
    for (char letter = 'a'; letter < 'g'; ++letter) {
        name += std::string(45, letter) + "/";
    }
    return name + file;
}

TEST(WineLongPath, InstallsByteForByteAndTheNextPassIsANoOp) {
    const std::string longName = nestedName("level.pak");
    const std::string stale = nestedName("stale.cfg");
    const std::string longContents = pseudoRandomBytes(70000, 3);
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add(longName, longContents);
    site.add(stale, "new settings\n");
    site.write();
    WineGame game;
    // An installed copy, stale, at the long path already.
    game.put(stale, "old settings\n");
    ASSERT_GT(windowsPath(game.folder() / longName).size(), 300u);

    const ExitStatus first = game.runUpdater(server.httpUrl());

    ASSERT_TRUE(first.exitedWith(0)) << first;
    ASSERT_TRUE(game.exists(longName));
    EXPECT_TRUE(game.read(longName) == longContents);
    EXPECT_EQ(game.read(stale), "new settings\n");
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    std::vector<std::string> requests = server.awaitAccessLogLines(3);
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"/" + longName, "/" + stale, "/update.dat"}));

    const ExitStatus second = game.runUpdater(server.httpUrl());

    ASSERT_TRUE(second.exitedWith(0)) << second;
    EXPECT_EQ(server.awaitAccessLogLines(4).size(), 4u);
    EXPECT_EQ(server.accessLogLines().back(), "/update.dat");
    EXPECT_TRUE(game.read(longName) == longContents);
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    EXPECT_EQ(game.awaitClientRecord(2, 30s).size(), 2u);
}

}  // namespace
