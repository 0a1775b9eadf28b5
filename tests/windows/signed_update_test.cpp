// Signed updates with the Windows programs under Wine: a release packed and
// signed by quorvel-pack with the Windows build's test key, served by nginx
// over HTTPS. QuorvelUpdaterSigned.exe (that key built in) installs it byte
// for byte and refuses it spoiled in each way a tamperer might; the plain
// QuorvelUpdater.exe installs the signed directory as any other. A release
// older than one installed is refused, and the client still started. A
// patched chunked pack comes by the chunks around its edit.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "signing/refusal_cases.h"
#include "signing/signed_update.h"
#include "support/nginx_server.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const FileTree kOldFiles = {
    {"readme.txt", "Quorvel 1.0\r\n"},
    {"data/level.map", std::string(3000, 'o')},
    {"data/sounds/ambient/wind.bank", pseudoRandomBytes(20000, 1)},
};

const FileTree kNewFiles = {
    {"readme.txt", "Quorvel 2.0, now signed\r\n"},
    {"data/level.map", std::string(2000, 'n') + pseudoRandomBytes(2000, 2)},
    {"data/sounds/ambient/wind.bank", pseudoRandomBytes(30000, 3)},
};

// The entry the per-entry cases spoil.
const std::string kTarget = "data/level.map";

// What the updater may leave in the game folder besides the game's files.
bool isWorkingFile(const std::string& name) {
    return name == "update.dat" || name == "vask.exe" ||
           name == WineGame::kClientRecord ||
           (name.size() > 4 && name.substr(name.size() - 4) == ".log");
}

// The update directory: files packed and signed into the server's root.
void publishSigned(const NginxServer& server, const fs::path& work, const FileTree& files = kNewFiles,
                   const std::vector<std::string>& options = {}) {
    fs::remove_all(work / "release");
    writeTree(work / "release", files);
    std::vector<std::string> arguments = {"--sign", testSecretKey().string(), "--quiet"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back((work / "release").string());
    arguments.push_back(server.root().string());
    const ProgramRun packed = runPack(arguments);
    ASSERT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
    ASSERT_TRUE(fs::exists(server.root() / "update.release"));
}

std::string requestPath(const std::string& name) { return "/" + name; }

// Runs the game's updater, waits for the client it starts last, and returns
// the sorted request paths (expected many of them).
std::vector<std::string> runAndCollectRequests(const WineGame& game, const NginxServer& server,
                                               std::size_t expected) {
    const ExitStatus run = game.runUpdater(server.httpsUrl(), server.caFile());
    EXPECT_TRUE(run.exitedWith(0)) << run;
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    std::vector<std::string> requests = server.awaitAccessLogLines(expected);
    std::sort(requests.begin(), requests.end());
    return requests;
}

struct InstallCase {
    const char* name;
    bool signedUpdater;
    std::vector<std::string> fetched;       // requested beside the game's files
    std::vector<std::string> workingFiles;  // left beside the game's files
};

void PrintTo(const InstallCase& install, std::ostream* out) { *out << install.name; }

const InstallCase kInstallCases[] = {
    {"SignedUpdater", true, {"update.dat", "update.release"}, {"update.dat"}},
    // It has no key: the statement is not even fetched, the hashes ignored.
    {"PlainUpdater", false, {"update.dat"}, {"update.dat"}},
};

class WineSignedDirectory : public ::testing::TestWithParam<InstallCase> {};

TEST_P(WineSignedDirectory, InstallsIntoAnEmptyFolderByteForByte) {
    const InstallCase& install = GetParam();
    NginxServer server;
    TempDir work;
    publishSigned(server, work.path());
    if (HasFatalFailure()) {
        return;
    }
    const WineGame game = install.signedUpdater ? WineGame(signedUpdaterExe()) : WineGame();

    std::vector<std::string> expectedRequests;
    for (const std::string& name : install.fetched) {
        expectedRequests.push_back(requestPath(name));
    }
    for (const auto& [name, bytes] : kNewFiles) {
        expectedRequests.push_back(requestPath(name));
    }
    std::sort(expectedRequests.begin(), expectedRequests.end());
    EXPECT_EQ(runAndCollectRequests(game, server, expectedRequests.size()), expectedRequests);

    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    FileTree installed = readTree(game.folder());
    for (const std::string& name : install.workingFiles) {
        EXPECT_EQ(installed.erase(name), 1u) << name << " was not fetched";
    }
    EXPECT_EQ(installed.erase("vask.exe"), 1u);
    EXPECT_EQ(installed.erase(WineGame::kClientRecord), 1u);
    ASSERT_EQ(namesOf(installed), namesOf(kNewFiles));
    for (const auto& [name, bytes] : kNewFiles) {
        EXPECT_TRUE(installed[name] == bytes)
            << name << ": " << installed[name].size() << " bytes installed, " << bytes.size() << " released";
    }
}

INSTANTIATE_TEST_SUITE_P(Signed, WineSignedDirectory, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

class WineSignedUpdaterRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WineSignedUpdaterRefuses, AndKeepsTheOldFiles) {
    const RefusalCase& refusal = GetParam();
    NginxServer server;
    TempDir work;
    publishSigned(server, work.path());
    if (HasFatalFailure()) {
        return;
    }
    std::vector<std::string> log = refusal.log;
    refusal.spoil({server.root(), readFileBytes(server.root() / "update.dat"), kTarget, kNewFiles.at(kTarget),
                   testSecretKey().string()},
                  log);
    if (HasFatalFailure()) {
        return;
    }
    const WineGame game(signedUpdaterExe());
    for (const auto& [name, bytes] : kOldFiles) {
        game.put(name, bytes);
    }

    const std::vector<std::string> expected = expectedRequests(refusal, kNewFiles, kTarget);
    EXPECT_EQ(runAndCollectRequests(game, server, expected.size()), expected);

    for (const auto& [name, oldBytes] : kOldFiles) {
        const bool refused = refusal.wholeManifest || name == kTarget;
        const std::string& expected = refused ? oldBytes : kNewFiles.at(name);
        EXPECT_TRUE(game.read(name) == expected) << name << (refused ? " was replaced" : " was not updated");
    }
    // Nothing else arrived, no working file was left behind.
    for (const std::string& name : game.files()) {
        EXPECT_TRUE(kOldFiles.count(name) == 1 || isWorkingFile(name)) << name;
    }

    const std::vector<std::string> messages = game.logMessages();
    ASSERT_EQ(messages.size(), log.size()) << ::testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string pattern = expandPattern(log[i], server.httpsUrl(), kTarget);
        EXPECT_TRUE(matchesWildcard(messages[i], pattern))
            << ::testing::PrintToString(messages) << "\nexpected: " << pattern;
    }
}

INSTANTIATE_TEST_SUITE_P(Spoiled, WineSignedUpdaterRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Release 5 installed, then release 4 served (validly signed): refused, the
// files of 5 stay, the client is started both times.
TEST(WineSignedUpdater, RefusesAnOlderRelease) {
    NginxServer server;
    TempDir work;
    publishSigned(server, work.path(), kNewFiles, {"--release", "5"});
    if (HasFatalFailure()) {
        return;
    }
    const WineGame game(signedUpdaterExe());
    for (const auto& [name, bytes] : kOldFiles) {
        game.put(name, bytes);
    }
    ASSERT_TRUE(game.runUpdater(server.httpsUrl(), server.caFile()).exitedWith(0));
    ASSERT_EQ(game.awaitClientRecord(1, 30s).size(), 1u);
    for (const auto& [name, bytes] : kNewFiles) {
        ASSERT_TRUE(game.read(name) == bytes) << name << " was not installed";
    }

    publishSigned(server, work.path(), kOldFiles, {"--release", "4", "--allow-older-release"});
    if (HasFatalFailure()) {
        return;
    }
    const std::size_t before = server.accessLogLines().size();
    ASSERT_TRUE(game.runUpdater(server.httpsUrl(), server.caFile()).exitedWith(0));
    EXPECT_EQ(game.awaitClientRecord(2, 30s).size(), 2u) << "the client was not started";
    std::vector<std::string> requests = server.awaitAccessLogLines(before + 2);
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"/update.dat", "/update.release"}));
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{"Refused older release 4, have 5"});
    for (const auto& [name, bytes] : kNewFiles) {
        EXPECT_TRUE(game.read(name) == bytes) << name << " was replaced";
    }
}

}  // namespace

namespace {

// A data pack the publisher cuts into chunks: random bytes, then text.
std::string dataPack() {
    std::string pack = pseudoRandomBytes(2 * 1024 * 1024, 41);
    const std::string line = "terrain 0042 grass stone water\r\n";
    while (pack.size() < 3 * 1024 * 1024) {
        pack += line;
    }
    return pack;
}

}  // namespace

// A 4 KiB edit of a chunked pack, re-signed: the signed updater takes the
// chunk list its statement covers, reads the installed copy for the chunks
// it holds (reads and seeks through the Windows runtime), and fetches only
// the chunks around the edit, as ranges of the packed pack, never the
// whole pack.
TEST(WineSignedUpdater, PatchFetchesOnlyTheChunksAroundAnEdit) {
    const std::string packName = "data/world.pak";
    FileTree release = kNewFiles;
    release[packName] = dataPack();
    NginxServer server;
    TempDir work;
    // Without deltas, which would be fewer bytes than the chunks.
    const std::vector<std::string> byChunks = {"--delta-depth", "0"};
    publishSigned(server, work.path(), release, byChunks);
    if (HasFatalFailure()) {
        return;
    }
    const WineGame game(signedUpdaterExe());
    ASSERT_TRUE(game.runUpdater(server.httpsUrl(), server.caFile()).exitedWith(0));
    ASSERT_EQ(game.awaitClientRecord(1, 30s).size(), 1u);
    ASSERT_TRUE(game.read(packName) == release[packName]);

    release[packName].replace(1024 * 1024 + 777, 4096, pseudoRandomBytes(4096, 42));
    publishSigned(server, work.path(), release, byChunks);
    if (HasFatalFailure()) {
        return;
    }
    const std::size_t before = server.accessLog().size();
    ASSERT_TRUE(game.runUpdater(server.httpsUrl(), server.caFile()).exitedWith(0));
    EXPECT_EQ(game.awaitClientRecord(2, 30s).size(), 2u) << "the client was not started";

    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    EXPECT_TRUE(game.read(packName) == release[packName]) << "the patched pack differs";
    const std::vector<AccessLogEntry> log = server.accessLog();
    long long chunkBytes = 0;
    std::size_t chunkRequests = 0;
    for (std::size_t i = before; i < log.size(); ++i) {
        const bool pack = log[i].path == "/" + packName;
        EXPECT_FALSE(pack && log[i].range.empty()) << "the whole pack was fetched";
        if (pack && !log[i].range.empty()) {
            ++chunkRequests;
            chunkBytes += log[i].bodyBytes;
        }
    }
    EXPECT_GE(chunkRequests, 1u);
    // One or two chunks of at most 256 KiB each, packed.
    EXPECT_LE(chunkBytes, 2 * 256 * 1024);
}
