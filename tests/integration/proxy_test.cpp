// The console program behind an HTTP proxy, named as libcurl reads it
// (https_proxy, no_proxy): the pass goes through the proxy's CONNECT
// tunnel with TLS verified end to end, a host in no_proxy is reached
// directly, and a proxy that shows its own certificate is refused.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect_proxy.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"

namespace {

// Sets (or, for an empty value, removes) variables for the test's
// lifetime; the program started meanwhile inherits them.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> variables)
        : variables_(std::move(variables)) {
        // Each name is handled independently: an empty value removes the variable, any other value
        // overwrites what the process already had.
        for (const auto& [name, value] : variables_) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    ~ScopedEnvironment() {
        // Every listed name is unset here, including those the constructor set, so later tests in
        // the process start without them.
        for (const auto& [name, value] : variables_) {
            ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

const std::string kOldData = "old data\n";
const std::string kNewData = "new data, through whatever is in between\n";

// intercepting goes to ConnectProxy; noProxy becomes no_proxy (empty removes it); installed says
// whether new files are expected; tunnelled says whether CONNECT tunnels are expected.
struct ProxyCase {
    const char* name;
    bool intercepting;
    std::string noProxy;
    bool installed;
    bool tunnelled;
};

// Lets gtest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const ProxyCase& proxy, std::ostream* out) { *out << proxy.name; }

const ProxyCase kProxyCases[] = {
    {"ThroughTheTunnel", false, "", true, true},
    {"HostInNoProxyGoesDirect", false, "localhost", true, false},
    {"ProxyWithItsOwnCertificateIsRefused", true, "", false, true},
};

class BehindAProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(BehindAProxy, TheUpdateGoesWhereTheVariablesSayAndTlsHoldsEndToEnd) {
    const ProxyCase& setting = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", kNewData);
    site.add("more/other.dat", kNewData + kNewData);
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    const ConnectProxy proxy(setting.intercepting);
    // The uppercase and ALL_PROXY variants are cleared so that only the lowercase https_proxy and
    // no_proxy of this case decide where libcurl connects.
    const ScopedEnvironment environment({{"https_proxy", "http://" + proxy.address()},
                                         {"no_proxy", setting.noProxy},
                                         {"HTTPS_PROXY", ""},
                                         {"ALL_PROXY", ""},
                                         {"all_proxy", ""},
                                         {"NO_PROXY", ""}});

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    // Asserted in every case, the refused one too: a failed transfer is logged and the program
    // still exits 0.
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    const std::vector<std::string> events = proxy.events();
    // For a server on port 8443 this is "tunnel localhost:8443".
    const std::string target = "tunnel localhost:" + std::to_string(server.httpsPort());
    if (setting.tunnelled) {
        EXPECT_GE(proxy.count(target), 1u) << ::testing::PrintToString(events);
        // Equal counts mean every tunnel the proxy opened went to the server's host and port.
        EXPECT_EQ(proxy.count("tunnel"), proxy.count(target));
        // Inside the tunnel only TLS, never a request in plain text.
        EXPECT_EQ(proxy.count("first tls"), proxy.count("tunnel"));
    } else {
        // With no_proxy set to localhost, the updater must reach nginx directly, so the proxy sees
        // no CONNECT at all.
        EXPECT_EQ(proxy.count("tunnel"), 0u) << ::testing::PrintToString(events);
    }
    EXPECT_EQ(proxy.count("not connect"), 0u);
    EXPECT_EQ(proxy.count("intercepted"), 0u);
    if (setting.installed) {
        EXPECT_EQ(game.read("data.bin"), kNewData);
        EXPECT_EQ(game.read("more/other.dat"), kNewData + kNewData);
        EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    } else {
        // The proxy shows its own certificate and the client refuses it, so nothing reaches nginx,
        // the old file stays, and the manifest fetch is logged with HTTP 0.
        EXPECT_GE(proxy.count("refused by client"), 1u) << ::testing::PrintToString(events);
        EXPECT_EQ(game.read("data.bin"), kOldData);
        EXPECT_FALSE(game.exists("more/other.dat"));
        EXPECT_TRUE(matchEachInOrder(
            game.logMessages(), {"Transfer failed: " + server.httpsUrl() + "update.dat - * (HTTP 0)"}));
        EXPECT_TRUE(server.accessLog().empty());
    }
}

// The generator names each instance after its case; gtest requires these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BehindAProxy, ::testing::ValuesIn(kProxyCases),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
