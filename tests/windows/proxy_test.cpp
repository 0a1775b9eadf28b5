// QuorvelUpdater.exe under Wine behind the proxy the user's system is set
// to (the Internet Options proxy in the registry, as WinHTTP reads it): the
// pass goes through the proxy's CONNECT tunnel with TLS verified end to
// end, and a proxy that shows its own certificate is refused.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect_proxy.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kConnectionsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

std::string hexOf(const std::string& bytes) {
    std::string hex;
    char pair[3];
    for (const unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

std::string littleEndian(std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// The manual proxy in the form Internet Options stores it: version, a
// counter, flags (direct | named proxy), then the proxy, the bypass list
// and the script address, each after its length.
std::string connectionSettings(const std::string& proxy) {
    std::string blob = littleEndian(0x46) + littleEndian(1) + littleEndian(0x3);
    for (const std::string& text : {proxy, std::string(), std::string()}) {
        blob += littleEndian(static_cast<std::uint32_t>(text.size())) + text;
    }
    return blob + std::string(32, '\0');
}

// The user's system proxy for the test's lifetime, removed again after.
class SystemProxy {
public:
    explicit SystemProxy(const std::string& proxy) {
        const ChildResult set = runUnderWine(
            "reg",
            {"add", kConnectionsKey, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
             hexOf(connectionSettings(proxy)), "/f"},
            fs::temp_directory_path());
        set_ = set.status.exitedWith(0);
        output_ = set.stdoutText + set.stderrText;
    }
    ~SystemProxy() {
        runUnderWine("reg", {"delete", kConnectionsKey, "/v", "DefaultConnectionSettings", "/f"},
                     fs::temp_directory_path());
    }
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    bool set() const { return set_; }
    const std::string& output() const { return output_; }

private:
    bool set_ = false;
    std::string output_;
};

class WineSystemProxy : public ::testing::TestWithParam<bool> {};

TEST_P(WineSystemProxy, TheUpdateGoesThroughItAndTlsHoldsEndToEnd) {
    const bool intercepting = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.add("more/other.dat", "other, new\n");
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");
    const ConnectProxy proxy(intercepting);
    const SystemProxy system(proxy.address());
    ASSERT_TRUE(system.set()) << system.output();

    const ExitStatus status = game.runUpdater(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(status.exitedWith(0)) << status;
    const std::vector<std::string> events = proxy.events();
    const std::string target = "tunnel localhost:" + std::to_string(server.httpsPort());
    EXPECT_GE(proxy.count(target), 1u) << ::testing::PrintToString(events);
    EXPECT_EQ(proxy.count("tunnel"), proxy.count(target));
    EXPECT_EQ(proxy.count("first tls"), proxy.count("tunnel"));
    EXPECT_EQ(proxy.count("not connect"), 0u);
    EXPECT_EQ(proxy.count("intercepted"), 0u);
    if (!intercepting) {
        EXPECT_EQ(game.read("data.bin"), "new data\n");
        EXPECT_EQ(game.read("more/other.dat"), "other, new\n");
        EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    } else {
        EXPECT_GE(proxy.count("refused by client"), 1u) << ::testing::PrintToString(events);
        EXPECT_EQ(game.read("data.bin"), "old data\n");
        EXPECT_FALSE(game.exists("more/other.dat"));
        const std::vector<std::string> messages = game.logMessages();
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_EQ(messages.front().rfind("Transfer failed: " + server.httpsUrl() + "update.dat - ", 0),
                  0u)
            << messages.front();
        EXPECT_TRUE(server.accessLog().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Proxy, WineSystemProxy, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ShowingItsOwnCertificate" : "Tunnelling");
                         });

}  // namespace
