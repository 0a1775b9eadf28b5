// QuorvelUpdater.exe under Wine against a loopback nginx: a fresh install
// arrives byte for byte, the log says what it should, the client starts once
// the dialog has gone, a second run fetches the manifest only, and a server
// the CA bundle does not vouch for gets nothing installed.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/dated_log.h"
#include "support/game_files.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FileSet = std::map<std::string, std::string>;

constexpr auto kClientBound = 30s;
const std::string kBadName = "../x";

void expectInstalled(const WineGame& game, const FileSet& files) {
    for (const auto& [name, contents] : files) {
        ASSERT_TRUE(game.exists(name)) << name;
        const std::string installed = game.read(name);
        EXPECT_TRUE(installed == contents)
            << name << ": " << installed.size() << " bytes installed, " << contents.size()
            << " expected";
    }
}

// The log files aside.
std::vector<std::string> withoutLogs(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   return name.size() > 4 && name.substr(name.size() - 4) == ".log";
                               }),
                names.end());
    return names;
}

// The log of a run between the two moments is named for one of their days.
void expectLogNamedForRun(const WineGame& game, std::time_t started, std::time_t ended) {
    for (const std::string& name : game.logFiles()) {
        EXPECT_TRUE(name == logFileNameAt(started) || name == logFileNameAt(ended)) << name;
    }
}

// Every start of the client is recorded, and the progress window must be
// gone by then: the client only starts after the dialog has ended.
void expectClientStartsAfterDialog(const WineGame& game, std::size_t starts) {
    const std::vector<std::string> record = game.awaitClientRecord(starts, kClientBound);
    ASSERT_EQ(record.size(), starts) << "the client was not started once per run";
    for (const std::string& line : record) {
        EXPECT_NE(line.find("dialog=gone"), std::string::npos) << line;
    }
}

struct SchemeCase {
    const char* name;
    bool https;    // https://localhost with the test CA, else http://127.0.0.1
    bool badName;  // the manifest also lists kBadName
};

void PrintTo(const SchemeCase& scheme, std::ostream* out) { *out << scheme.name; }

const SchemeCase kSchemeCases[] = {
    {"HttpsWithTestCa", true, false},
    {"HttpLoopbackWithBadName", false, true},
};

class WineEndToEnd : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(WineEndToEnd, InstallsEverythingThenFetchesOnlyTheManifest) {
    const SchemeCase& scheme = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    const FileSet files = gameFiles();
    for (const auto& [name, contents] : files) {
        site.add(name, contents);
    }
    if (scheme.badName) {
        site.list(kBadName, "outside");
    }
    site.write();
    WineGame game;
    const std::string url = scheme.https ? server.httpsUrl() : server.httpUrl();
    const fs::path ca = scheme.https ? server.caFile() : fs::path();
    const std::vector<std::string> expectedLog =
        scheme.badName ? std::vector<std::string>{"Invalid file name:  Error updating " + kBadName}
                       : std::vector<std::string>{};

    const std::time_t started = std::time(nullptr);
    const ExitStatus first = game.runUpdater(url, ca);
    const std::time_t ended = std::time(nullptr);

    ASSERT_TRUE(first.exitedWith(0)) << first;
    expectInstalled(game, files);
    EXPECT_EQ(game.read("update.dat"), site.manifestText());
    expectClientStartsAfterDialog(game, 1);
    EXPECT_EQ(game.logMessages(), expectedLog);
    expectLogNamedForRun(game, started, ended);
    // Nothing but the files, the manifest, the client, its record and the
    // log: no working files, nothing from the bad name.
    std::vector<std::string> expectedFiles = {"update.dat", "vask.exe", WineGame::kClientRecord};
    for (const auto& [name, contents] : files) {
        expectedFiles.push_back(name);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(withoutLogs(game.files()), expectedFiles);
    EXPECT_FALSE(fs::exists(game.sandbox() / "x"));

    ASSERT_NO_FATAL_FAILURE(expectFreshInstallRequests(server, files));

    const std::size_t firstRequests = files.size() + 1;
    const ExitStatus second = game.runUpdater(url, ca);

    ASSERT_TRUE(second.exitedWith(0)) << second;
    EXPECT_EQ(requestsSince(server, firstRequests, 1), std::vector<std::string>{"/update.dat"});
    expectInstalled(game, files);
    expectClientStartsAfterDialog(game, 2);
    std::vector<std::string> twice = expectedLog;
    twice.insert(twice.end(), expectedLog.begin(), expectedLog.end());
    EXPECT_EQ(game.logMessages(), twice);
}

INSTANTIATE_TEST_SUITE_P(Scheme, WineEndToEnd, ::testing::ValuesIn(kSchemeCases),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) {
                             return info.param.name;
                         });

// Names in code page 1252 as the manifest carries them, and the same names
// as Wine writes them on the Linux side (UTF-8). Bytes 0x80-0x9F are where
// 1252 and a byte-for-code-point reading part ways.
struct CodePageName {
    std::string manifest;  // 1252 bytes
    std::string onDisk;    // UTF-8
    std::string request;   // as the updater asks nginx for it
};

const CodePageName kNewFolderFile = {"\x80new/data.bin", "\u20ACnew/data.bin", "/%80new/data.bin"};
const CodePageName kExistingFolderFile = {"\x96old/r\xE9sum\xE9.txt", "\u2013old/r\u00E9sum\u00E9.txt",
                                          "/%96old/r%E9sum%E9.txt"};
const CodePageName kNestedFile = {"\xC4pfel/\x9C" "uvre/\xDF\xFF.dat", "\u00C4pfel/\u0153uvre/\u00DF\u00FF.dat",
                                  "/%C4pfel/%9Cuvre/%DF%FF.dat"};
const CodePageName kTopFile = {"caf\xE9 \x84\xA3.txt", "caf\u00E9 \u201E\u00A3.txt", "/caf%E9%20%84%A3.txt"};

int ansiCodePage() {
    const ChildResult run = runUnderWine(helperExe("ansi_code_page"), {}, fs::temp_directory_path());
    return run.status.exitedWith(0) ? std::atoi(run.stdoutText.c_str()) : -1;
}

// New, existing and nested folders and a file whose names need the ANSI code
// page: each file lands under the name the code page gives its bytes, in
// the one folder of that name, and the next run finds them all current.
TEST(WineCodePageNames, InstallUnderTheirAnsiNamesOnce) {
    ASSERT_EQ(ansiCodePage(), 1252) << "the names below are written for code page 1252";
    const std::vector<std::pair<CodePageName, std::string>> files = {
        {kNewFolderFile, "in a folder the update makes\n"},
        {kExistingFolderFile, "new r\xE9sum\xE9\r\n"},
        {kNestedFile, pseudoRandomBytes(70000, 9)},
        {kTopFile, "\x80\x84\x96\x9C\xA3\xFF bytes of the code page\n"},
    };
    NginxServer server;
    UpdateDirectory site(server.root());
    for (const auto& [name, contents] : files) {
        site.add(name.manifest, contents);
    }
    site.write();
    WineGame game;
    // The existing folder holds a stale copy and a file the manifest does
    // not list, both to be found in that very folder afterwards.
    game.put(kExistingFolderFile.onDisk, "old r\xE9sum\xE9\r\n");
    const std::string unlisted = "\u2013old/keep.txt";
    game.put(unlisted, "not listed\n");

    std::vector<std::string> expectedFiles = {"update.dat", "vask.exe", WineGame::kClientRecord, unlisted};
    std::vector<std::string> expectedRequests = {"/update.dat"};
    for (const auto& [name, contents] : files) {
        expectedFiles.push_back(name.onDisk);
        expectedRequests.push_back(name.request);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    std::sort(expectedRequests.begin(), expectedRequests.end());
    auto expectInstalledOnce = [&] {
        for (const auto& [name, contents] : files) {
            ASSERT_TRUE(game.exists(name.onDisk)) << name.onDisk;
            EXPECT_TRUE(game.read(name.onDisk) == contents) << name.onDisk;
        }
        EXPECT_EQ(game.read(unlisted), "not listed\n");
        // No twin folder under a byte-for-code-point name, no working file.
        EXPECT_EQ(withoutLogs(game.files()), expectedFiles);
        EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    };

    const ExitStatus first = game.runUpdater(server.httpUrl());

    ASSERT_TRUE(first.exitedWith(0)) << first;
    // The client writes its record after the updater has ended.
    expectClientStartsAfterDialog(game, 1);
    expectInstalledOnce();
    std::vector<std::string> requests = server.awaitAccessLogLines(expectedRequests.size());
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, expectedRequests);

    const ExitStatus second = game.runUpdater(server.httpUrl());

    ASSERT_TRUE(second.exitedWith(0)) << second;
    EXPECT_EQ(requestsSince(server, expectedRequests.size(), 1), std::vector<std::string>{"/update.dat"});
    expectClientStartsAfterDialog(game, 2);
    expectInstalledOnce();
}

struct TrustCase {
    const char* name;
    bool byAddress;  // https://127.0.0.1: a name the certificate does not carry
    bool otherCa;    // QUORVEL_CA_BUNDLE names the CA that signed nothing here
};

void PrintTo(const TrustCase& trust, std::ostream* out) { *out << trust.name; }

const TrustCase kTrustCases[] = {
    {"CertificateFromAnotherCa", false, true},
    {"NameNotInCertificate", true, false},
};

class WineUntrustedServer : public ::testing::TestWithParam<TrustCase> {};

TEST_P(WineUntrustedServer, NothingIsInstalledAndTheFailureIsLogged) {
    const TrustCase& trust = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.add("added.bin", "a file the installation lacks\n");
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");
    const std::string url = trust.byAddress
                                ? "https://127.0.0.1:" + std::to_string(server.httpsPort()) + "/"
                                : server.httpsUrl();

    const ExitStatus run =
        game.runUpdater(url, trust.otherCa ? server.untrustedCaFile() : server.caFile());

    ASSERT_TRUE(run.exitedWith(0)) << run;
    const std::vector<std::string> log = game.logMessages();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    const std::string prefix = "Transfer failed: " + url + "update.dat - ";
    EXPECT_EQ(log[0].rfind(prefix, 0), 0u) << log[0];
    EXPECT_GT(log[0].size(), prefix.size() + std::string(" (HTTP 0)").size()) << log[0];
    EXPECT_EQ(log[0].substr(log[0].size() - 9), " (HTTP 0)") << log[0];
    EXPECT_EQ(game.read("data.bin"), "old data\n");
    EXPECT_FALSE(game.exists("added.bin"));
    EXPECT_FALSE(game.exists("temp"));
    EXPECT_FALSE(game.exists("temp.download"));
    // Not a byte of the manifest came through.
    EXPECT_TRUE(!game.exists("update.dat") || game.read("update.dat").empty());
    expectClientStartsAfterDialog(game, 1);
    for (const AccessLogEntry& request : server.accessLog()) {
        EXPECT_NE(request.status, 200) << request.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Trust, WineUntrustedServer, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                             return info.param.name;
                         });

}  // namespace
