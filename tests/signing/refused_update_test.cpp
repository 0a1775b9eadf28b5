// What the signed updater refuses. The installation starts with older
// versions of every file; a signed update directory made by quorvel-pack is
// then spoiled in one way. Whatever the refusal touches stays byte for byte
// as it was, and the log says why.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "signed_update.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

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

struct Spoiled {
    fs::path root;          // the served update directory
    std::string siteUrl;    // its URL
    std::string manifest;   // update.dat as signed
};

struct RefusalCase {
    const char* name;
    // Spoils the directory; may add to the expected log what depends on
    // the bytes made.
    void (*spoil)(const Spoiled& site, std::vector<std::string>& log);
    // Patterns ('*': any run) of the whole log, in order; SITE stands for
    // the site URL.
    std::vector<std::string> log;
    // True: the whole manifest is refused. False: only kTarget is.
    bool wholeManifest;
    // Every path requested, sorted.
    std::vector<std::string> requests;
};

const std::vector<std::string> kManifestRequests = {"/update.dat", "/update.dat.sig"};

const RefusalCase kCases[] = {
    {"ManifestChangedByOneByteAfterSigning",
     [](const Spoiled& site, std::vector<std::string>&) {
         changeOneByteAfterSigning(site.root, site.manifest, kTarget);
     },
     {"Invalid manifest signature"},
     true,
     kManifestRequests},
    {"SignatureFromAnotherKey",
     [](const Spoiled& site, std::vector<std::string>&) { signWithAnotherKey(site.root); },
     {"Invalid manifest signature"},
     true,
     kManifestRequests},
    {"NoSignatureFile",
     [](const Spoiled& site, std::vector<std::string>&) { fs::remove(site.root / "update.dat.sig"); },
     {"Transfer failed: SITEupdate.dat.sig - * (HTTP 404)", "Invalid manifest signature"},
     true,
     kManifestRequests},
    // Re-signed, so the signature is good and only the missing hash refuses.
    {"EntryWithoutTheFifthField",
     [](const Spoiled& site, std::vector<std::string>&) {
         dropFifthFieldAndResign(site.root, site.manifest, kTarget, QUORVEL_TEST_SECRET_KEY);
     },
     {std::string("Missing file hash:  Error updating ") + kTarget},
     false,
     {"/data/sound.bank", "/readme.txt", "/update.dat", "/update.dat.sig"}},
    // CRC-32 is no defence: the forged file keeps length and CRC-32, and the
    // signed manifest stays untouched.
    {"PackedFileReplacedKeepingLengthAndCrc",
     [](const Spoiled& site, std::vector<std::string>& log) {
         // Another packed length is logged too, but refuses nothing by itself.
         if (forgeKeepingLengthAndCrc(site.root, kTarget, kNewFiles.at(kTarget))) {
             log.insert(log.begin(), std::string("Invalid Pre-Decompression Size:  Error updating ") + kTarget);
         }
     },
     {std::string("Invalid Post-Decompression Hash:  Error updating ") + kTarget},
     false,
     {"/data/level.map", "/data/sound.bank", "/readme.txt", "/update.dat", "/update.dat.sig"}},
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class SignedUpdaterRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignedUpdaterRefuses, AndKeepsTheOldFiles) {
    const RefusalCase& refusal = GetParam();
    TempDir work;
    writeTree(work / "release", kNewFiles);
    NginxServer server;
    const ProgramRun packed = runPack({"--sign", QUORVEL_TEST_SECRET_KEY, "--quiet", (work / "release").string(),
                                       server.root().string()});
    ASSERT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
    const Spoiled site{server.root(), server.httpsUrl(), readFileBytes(server.root() / "update.dat")};
    std::vector<std::string> log = refusal.log;
    refusal.spoil(site, log);
    if (HasFatalFailure()) {
        return;
    }

    TempDir game;
    writeTree(game.path(), kOldFiles);
    const ProgramRun run = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game.path(), site.siteUrl, server.caFile());
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;

    FileTree installed = readTree(game.path());
    for (const auto& [name, oldBytes] : kOldFiles) {
        const bool refused = refusal.wholeManifest || name == kTarget;
        const std::string& expected = refused ? oldBytes : kNewFiles.at(name);
        EXPECT_TRUE(installed[name] == expected) << name << (refused ? " was replaced" : " was not updated");
    }
    EXPECT_FALSE(fs::exists(game / "temp"));
    EXPECT_FALSE(fs::exists(game / "temp.download"));

    const std::vector<std::string> messages = logMessages(game.path());
    std::string listed;
    for (const std::string& message : messages) {
        listed += "  \"" + message + "\"\n";
    }
    ASSERT_EQ(messages.size(), log.size()) << listed;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string pattern = log[i];
        const std::size_t at = pattern.find("SITE");
        if (at != std::string::npos) {
            pattern.replace(at, 4, site.siteUrl);
        }
        EXPECT_TRUE(matchesWildcard(messages[i], pattern)) << listed << "expected: " << pattern;
        EXPECT_NE(run.err.find("problem: " + messages[i]), std::string::npos) << run.err;
    }

    // Nothing refused before its transfer is fetched.
    std::vector<std::string> requests = server.awaitAccessLogLines(refusal.requests.size());
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, refusal.requests);
}

INSTANTIATE_TEST_SUITE_P(Spoiled, SignedUpdaterRefuses, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
