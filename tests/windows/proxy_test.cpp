// QuorvelUpdater.exe under Wine behind the proxy the user's system is set
// to, in both forms the registry holds it: the per-connection settings
// (Internet Options, as WinHTTP reads them) and the ProxyEnable,
// ProxyServer and ProxyOverride values that set-up scripts write. The pass
// goes through the proxy's CONNECT tunnel with TLS verified end to end, a
// proxy that shows its own certificate is refused, and a bypassed or
// disabled proxy is not used.

#include <cstdint>
#include <cstdio>
#include <ostream>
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

// ProxyEnable, ProxyServer and ProxyOverride are written under this key.
constexpr const char* kInternetSettingsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The binary DefaultConnectionSettings value is written under this key.
constexpr const char* kConnectionsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Each byte becomes two lowercase hex digits, the form reg add takes for REG_BINARY data; for
// example the bytes 0x41 0x01 give "4101".
std::string hexOf(const std::string& bytes) {
    std::string hex;
    char pair[3];
    for (const unsigned char c : bytes) {
        // The byte is unsigned, so 0xFF prints as "ff" and not a sign-extended "ffffffff". The
        // buffer of 3 holds the two digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// The least significant byte comes first, so 0x46 gives the four bytes 46 00 00 00.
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
    // The version 0x46, the counter 1 and the flags 0x3, each as four little-endian bytes.
    std::string blob = littleEndian(0x46) + littleEndian(1) + littleEndian(0x3);
    // Each string is preceded by its 32-bit length. The empty bypass list and script address are
    // therefore just four zero bytes each.
    for (const std::string& text : {proxy, std::string(), std::string()}) {
        blob += littleEndian(static_cast<std::uint32_t>(text.size())) + text;
    }
    // The blob ends with 32 zero bytes. For a 14-character proxy address the blob is 12 + 18 + 4 +
    // 4 + 32 = 70 bytes.
    return blob + std::string(32, '\0');
}

// The user's system proxy for the test's lifetime, removed again after.
class SystemProxy {
public:
    // The value is written by running Wine's reg. /f overwrites any existing value without asking.
    // Success and the tool's output are kept so the test can assert on them and show the output if
    // it fails.
    explicit SystemProxy(const std::string& proxy) {
        const ChildResult set = runUnderWine(
            "reg",
            {"add", kConnectionsKey, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d",
             hexOf(connectionSettings(proxy)), "/f"},
            fs::temp_directory_path());
        set_ = set.status.exitedWith(0);
        output_ = set.stdoutText + set.stderrText;
    }
    // The value is deleted even if adding it failed, and the result of the delete is not checked.
    ~SystemProxy() {
        runUnderWine("reg", {"delete", kConnectionsKey, "/v", "DefaultConnectionSettings", "/f"},
                     fs::temp_directory_path());
    }
    // Copying is disabled so that the value is deleted exactly once.
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    bool set() const { return set_; }
    const std::string& output() const { return output_; }

private:
    bool set_ = false;
    std::string output_;
};

// ProxyEnable, ProxyServer and ProxyOverride under Internet Settings for
// the test's lifetime (wine reg add), removed again after.
class InternetSettingsValues {
public:
    // The && stops at the first add that fails, and set_ is then false. output_ gathers the output
    // of every add that was attempted.
    InternetSettingsValues(int enable, const std::string& server, const std::string& bypass) {
        set_ = add("ProxyEnable", "REG_DWORD", std::to_string(enable)) && add("ProxyServer", "REG_SZ", server) &&
               add("ProxyOverride", "REG_SZ", bypass);
    }
    // All three values are deleted, including any that were never added.
    ~InternetSettingsValues() {
        for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride"}) {
            runUnderWine("reg", {"delete", kInternetSettingsKey, "/v", name, "/f"}, fs::temp_directory_path());
        }
    }
    InternetSettingsValues(const InternetSettingsValues&) = delete;
    InternetSettingsValues& operator=(const InternetSettingsValues&) = delete;

    bool set() const { return set_; }
    const std::string& output() const { return output_; }

private:
    bool add(const char* name, const char* type, const std::string& data) {
        const ChildResult added = runUnderWine(
            "reg", {"add", kInternetSettingsKey, "/v", name, "/t", type, "/d", data, "/f"}, fs::temp_directory_path());
        output_ += added.stdoutText + added.stderrText;
        return added.status.exitedWith(0);
    }

    bool set_ = false;
    std::string output_;
};

// The parameter is true when the proxy shows its own certificate instead of tunnelling.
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
    // The event the proxy should log for a CONNECT to the HTTPS server.
    const std::string target = "tunnel localhost:" + std::to_string(server.httpsPort());
    EXPECT_GE(proxy.count(target), 1u) << ::testing::PrintToString(events);
    // The updater must reach the server only through CONNECT tunnels to it, each carrying TLS,
    // with no plain request and nothing intercepted.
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
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with this text.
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

// enable is written as ProxyEnable, server and bypass as ProxyServer and ProxyOverride, and
// tunnels says whether the pass is expected to use the proxy.
struct ValuesCase {
    const char* name;
    int enable;
    // "PROXY" stands for the proxy's address.
    const char* server;
    const char* bypass;
    bool tunnels;
};

void PrintTo(const ValuesCase& values, std::ostream* out) { *out << values.name; }

class WineInternetSettingsProxy : public ::testing::TestWithParam<ValuesCase> {};

std::string withProxy(std::string text, const std::string& proxy) {
    for (std::size_t at = text.find("PROXY"); at != std::string::npos; at = text.find("PROXY", at)) {
        text.replace(at, 5, proxy);
    }
    return text;
}

TEST_P(WineInternetSettingsProxy, IsUsedWhereEnabledAndNotBypassed) {
    const ValuesCase& values = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");
    const ConnectProxy proxy;
    const InternetSettingsValues system(values.enable, withProxy(values.server, proxy.address()), values.bypass);
    ASSERT_TRUE(system.set()) << system.output();

    const ExitStatus status = game.runUpdater(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(status.exitedWith(0)) << status;
    EXPECT_EQ(game.read("data.bin"), "new data\n");
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    const std::string target = "tunnel localhost:" + std::to_string(server.httpsPort());
    // When no tunnel is expected, the server is reached directly and the proxy records no tunnel
    // at all.
    if (values.tunnels) {
        EXPECT_GE(proxy.count(target), 1u) << ::testing::PrintToString(proxy.events());
        EXPECT_EQ(proxy.count("tunnel"), proxy.count(target));
        EXPECT_EQ(proxy.count("first tls"), proxy.count("tunnel"));
    } else {
        EXPECT_EQ(proxy.count("tunnel"), 0u) << ::testing::PrintToString(proxy.events());
    }
}

// OnePerScheme sends only https to the proxy, and its bypass names do not match localhost. With
// <local> the dotless host localhost is bypassed. Disabled writes ProxyEnable 0, so the server
// entry is ignored.
INSTANTIATE_TEST_SUITE_P(
    Proxy, WineInternetSettingsProxy,
    ::testing::Values(ValuesCase{"OneForEveryScheme", 1, "PROXY", "", true},
                      ValuesCase{"OnePerScheme", 1, "http=127.0.0.1:9;https=PROXY", "*.example.com;intranet", true},
                      ValuesCase{"LocalNamesBypassed", 1, "PROXY", "*.example.com;<local>", false},
                      ValuesCase{"Disabled", 0, "PROXY", "", false}),
    [](const ::testing::TestParamInfo<ValuesCase>& info) { return std::string(info.param.name); });

}  // namespace
