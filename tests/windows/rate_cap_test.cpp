// --max-rate on QuorvelUpdater.exe's command line under Wine: a capped pass
// installs the release, and a rate that is not one is told in the
// "Updating Error" box and in the log, nothing is fetched, and the client
// still starts once the box is dismissed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

using namespace std::chrono_literals;

namespace {

TEST(WineRateCap, ACappedPassInstallsTheRelease) {
    NginxServer server;
    UpdateDirectory site(server.root());
    const std::string large = pseudoRandomBytes(300 * 1024, 3);
    site.add("data.bin", "new data\n");
    site.add("maps/large.dat", large);
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");

    const ExitStatus status = game.runUpdater(server.httpsUrl(), server.caFile(), {"--max-rate", "256k"});

    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.read("data.bin"), "new data\n");
    EXPECT_TRUE(game.read("maps/large.dat") == large);
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
}

TEST(WineRateCap, ARateThatIsNotOneIsToldAndNothingIsFetched) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");
    const std::string refusal =
        "Invalid --max-rate \"2m\": give bytes per second as a whole number, with k (1024) or M (1048576) "
        "after it if wanted, from 1k to 1048576M";

    const auto updater = game.startUpdater(server.httpsUrl(), server.caFile(), {"--max-rate=2m"});
    ProbeResult box;
    eventually(
        [&] {
            box = probeWindow("Updating Error", 5);
            return box.found || !updater->running();
        },
        90s);
    ASSERT_TRUE(box.found) << box.output;
    EXPECT_EQ(box.texts, std::vector<std::string>{refusal});
    const ProbeResult pressed = probeWindow("Updating Error", 5, "ok");
    ASSERT_TRUE(pressed.found) << pressed.output;
    const ExitStatus status = updater->waitOrKill(kWineRunBound);

    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.read("data.bin"), "old data\n");
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{refusal + ", nothing updated"});
    EXPECT_TRUE(server.accessLog().empty());
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
}

}  // namespace
