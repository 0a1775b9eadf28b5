// What the signed updater refuses. The installation starts with older
// versions of every file; a signed update directory made by quorvel-pack is
// then spoiled in one way. Whatever the refusal touches stays byte for byte
// as it was, and the log says why.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "refusal_cases.h"
#include "signed_update.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Every file differs from its new version, so any replaced or untouched file shows in the
// comparison.
const FileTree kOldFiles = {
    {"readme.txt", "Quorvel 1.0\n"},
    {"data/level.map", std::string(3000, 'o')},
    {"data/sound.bank", pseudoRandomBytes(20000, 1)},
};

const FileTree kNewFiles = {
    {"readme.txt", "Quorvel 2.0, now signed\n"},
    {"data/level.map", std::string(2000, 'n') + pseudoRandomBytes(2000, 2)},
    {"data/sound.bank", pseudoRandomBytes(30000, 3)},
};

// The entry the per-entry cases spoil.
constexpr const char* kTarget = "data/level.map";

class SignedUpdaterRefuses : public ::testing::TestWithParam<RefusalCase> {};

// Packs and serves the new files, spoils the directory, then runs the updater over the old files.
// It checks files, log and requests.
TEST_P(SignedUpdaterRefuses, AndKeepsTheOldFiles) {
    const RefusalCase& refusal = GetParam();
    TempDir work;
    writeTree(work / "release", kNewFiles);
    NginxServer server;
    const ProgramRun packed = runPack({"--sign", QUORVEL_TEST_SECRET_KEY, "--quiet", (work / "release").string(),
                                       server.root().string()});
    ASSERT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
    const std::string siteUrl = server.httpsUrl();
    // Built from update.dat before spoiling, so the manifest field holds the signed bytes.
    const SpoiledSite site{server.root(), readFileBytes(server.root() / "update.dat"), kTarget,
                           kNewFiles.at(kTarget), QUORVEL_TEST_SECRET_KEY};
    // A copy, because spoil may prepend lines to it.
    std::vector<std::string> log = refusal.log;
    refusal.spoil(site, log);
    // Stops here if an ASSERT inside the spoil helper failed.
    if (HasFatalFailure()) {
        return;
    }

    TempDir game;
    writeTree(game.path(), kOldFiles);
    const ProgramRun run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), siteUrl, server.caFile());
    // The updater exits with 0 even when it refuses.
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

    FileTree installed = readTree(game.path());
    for (const auto& [name, oldBytes] : kOldFiles) {
        const bool refused = refusal.wholeManifest || name == kTarget;
        const std::string& expected = refused ? oldBytes : kNewFiles.at(name);
        // operator[] yields an empty string for a file that is missing, which then fails the
        // comparison.
        EXPECT_TRUE(installed[name] == expected) << name << (refused ? " was replaced" : " was not updated");
    }
    EXPECT_FALSE(fs::exists(game / "temp"));
    EXPECT_FALSE(fs::exists(game / "temp.download"));

    const std::vector<std::string> messages = logMessages(game.path());
    std::string listed;
    for (const std::string& message : messages) {
        listed += "  \"" + message + "\"\n";
    }
    // The counts must match first so that log[i] stays in range below.
    ASSERT_EQ(messages.size(), log.size()) << listed;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string pattern = expandPattern(log[i], siteUrl, kTarget);
        EXPECT_TRUE(matchesWildcard(messages[i], pattern)) << listed << "expected: " << pattern;
        // Each logged problem must also appear on stderr after "problem: ".
        EXPECT_NE(run.err.find("problem: " + messages[i]), std::string::npos) << run.err;
    }

    const std::vector<std::string> expected = expectedRequests(refusal, kNewFiles, kTarget);
    // Waits until that many requests are logged, since the server may write its log late.
    std::vector<std::string> requests = server.awaitAccessLogLines(expected.size());
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, expected);
}

INSTANTIATE_TEST_SUITE_P(Spoiled, SignedUpdaterRefuses, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
