// Log lines stay one readable line whatever the server sent: a binary
// manifest line is quoted escaped, and a redirect's failure names where it
// pointed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace {

const std::string kNextData = "listed after the binary line\n";

TEST(ReadableLog, ABinaryManifestLineIsLoggedEscapedOnOneLine) {
    NginxServer server;
    UpdateDirectory site(server.root());
    // What a gzip-coded update.dat starts with, a CR LF and a NUL inside.
    site.addLine(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\r\n", 12));
    site.addLine(std::string("\x01\x02,\r\x00\x7f\xff\xc3\xa9", 9));
    site.add("next.dat", kNextData);
    site.write();
    Installation game;

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    // The reader drops the CR before each LF: the line ends there.
    EXPECT_EQ(game.logMessages(),
              (std::vector<std::string>{
                  "Invalid manifest line: \\x1f\\x8b\\x08\\x00\\x00\\x00\\x00\\x00\\x02\\x03\\xed",
                  "Invalid manifest line: \\x01\\x02,\\x0d\\x00\\x7f\\xff\\xc3\\xa9"}));
    EXPECT_EQ(game.read("next.dat"), kNextData);
}

TEST(ReadableLog, ARedirectsFailureNamesWhereItPointed) {
    NginxOptions options;
    options.extraLocations = {"location = /moved.dat { return 301 /target.dat; }"};
    NginxServer server(options);
    UpdateDirectory site(server.root());
    site.list("moved.dat", "moved away\n");
    site.putFile("target.dat", zlibCompress("moved away\n"));
    site.write();
    Installation game;

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(
        game.logMessages(),
        {"Transfer failed: " + server.httpsUrl() +
             "moved.dat - unexpected response status, redirected to " + server.httpsUrl() +
             "target.dat (HTTP 301)",
         "Invalid Pre-Decompression Size:  Error updating moved.dat",
         "Invalid Post-Decompression Size:  Error updating moved.dat"}));
    EXPECT_FALSE(game.exists("moved.dat"));
}

}  // namespace
