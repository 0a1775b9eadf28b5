// QuorvelUpdater.exe under Wine against a server that cannot be reached:
// a loopback port whose listening socket has a full backlog and never
// accepts, so every connection attempt goes unanswered (as behind a
// firewall that drops packets). The manifest's tries are cut after a few
// seconds each, the log tells them, nothing changes and the client starts
// well within the run bound.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_descriptor.h"
#include "support/log_reading.h"
#include "wine_game.h"

using namespace std::chrono_literals;

namespace {

// A port on 127.0.0.1 that takes no connection while the object lives.
class PortTakingNoConnection {
public:
    PortTakingNoConnection() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 0) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no listening socket");
        }
        port_ = ntohs(address.sin_port);
        // Connections of its own fill the backlog; the first attempt left
        // unanswered shows it is full.
        for (int i = 0; i < 64; ++i) {
            UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            if (!filler) {
                break;
            }
            const int connected =
                ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd done{filler.get(), POLLOUT, 0};
            const bool answered = connected == 0 || (errno == EINPROGRESS && ::poll(&done, 1, 500) == 1);
            fillers_.push_back(std::move(filler));
            if (!answered) {
                return;
            }
        }
        throw std::runtime_error("the backlog never filled");
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    UniqueFd listener_;
    std::vector<UniqueFd> fillers_;
    int port_ = 0;
};

TEST(WineUnreachableServer, TheClientStartsAfterAFewShortTriesOfTheManifest) {
    const PortTakingNoConnection port;
    WineGame game;
    game.put("data.bin", "old data\n");

    const ExitStatus run = game.runUpdater(port.url());

    ASSERT_TRUE(run.exitedWith(0)) << run;
    const std::vector<std::string> record = game.awaitClientRecord(1, 30s);
    ASSERT_EQ(record.size(), 1u) << "the client did not start";
    EXPECT_NE(record[0].find("dialog=gone"), std::string::npos) << record[0];
    const std::string cause = port.url() + "update.dat - * (HTTP 0)";
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), {"Transfer retried: " + cause,
                                                      "Transfer retried: " + cause,
                                                      "Transfer failed: " + cause}));
    EXPECT_EQ(game.read("data.bin"), "old data\n");
}

}  // namespace
