/*
 * Supplies the test game's file contents, the request path the updater uses for a name, and a
 * check of the server's access log after a fresh install.
 */
#include "support/game_files.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/zlib_stream.h"

std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

std::map<std::string, std::string> gameFiles() {
    return {
        {"readme.txt", "Quorvel\r\nRead me first.\r\n"},
        {"empty.cfg", ""},
        {"data/levels/level one.map", repeated("tile 12 34 grass\n", 4000)},
        {"version.dat", appendBytesForCrc("version 1.4.2\n", 0xF00DCAFEu)},
        {"big.pak", pseudoRandomBytes(1536 * 1024, 7) + repeated("pak-block ", 160 * 1024)},
    };
}

std::string requestPath(const std::string& name) {
    std::string path = "/" + name;
    // Searching again from the replaced position works because the replacement holds no space;
    // "data/levels/level one.map" becomes "/data/levels/level%20one.map".
    for (std::size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at)) {
        path.replace(at, 1, "%20");
    }
    return path;
}

void expectFreshInstallRequests(const NginxServer& server, const std::map<std::string, std::string>& files) {
    std::vector<std::string> expectedRequests = {"/update.dat"};
    for (const auto& [name, contents] : files) {
        expectedRequests.push_back(requestPath(name));
    }
    std::vector<std::string> requests = server.awaitAccessLogLines(expectedRequests.size());
    // ASSERT_FALSE returns from this helper on an empty log, so front() is never read from an
    // empty list.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "/update.dat");
    // Only the first request's position is checked; sorting both lists makes the rest order-free
    // while still catching a missing or repeated request.
    std::sort(requests.begin(), requests.end());
    std::sort(expectedRequests.begin(), expectedRequests.end());
    EXPECT_EQ(requests, expectedRequests);
}
