// What goes wrong on the way: bad entries, hostile names, untrusted servers,
// redirects, no server at all, installed files that cannot be replaced. In
// every case the installed files stay as they were and the problem is told.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The stale contents every failure case expects data.bin to keep; only WrongPackedSize replaces
// it.
const std::string kOldData = "old data, installed long ago\n";
// next.dat is listed after the troubled entry, so finding it installed shows that the pass went on
// past the failure.
const std::string kNextData = "listed after the troubled entry\n";

// Every call builds the same 2000 numbered lines, so a test can compare against a fresh call
// instead of keeping a copy.
std::string newData() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "new data line " + std::to_string(i) + "\n";
    }
    return text;
}

std::vector<std::string> withSite(std::vector<std::string> patterns, const std::string& site) {
    for (std::string& pattern : patterns) {
        pattern = replaceAll(pattern, "{SITE}", site);
    }
    return patterns;
}

// A pass that stops on a bad entry must still have removed both working files from the game
// folder.
void expectNoWorkingFilesLeft(const Installation& game) {
    EXPECT_FALSE(game.exists("temp"));
    EXPECT_FALSE(game.exists("temp.download"));
}

// data.bin is installed (old) and stale; the update directory's entry for
// it is spoiled in one way; next.dat follows it in the manifest.
struct BadEntryCase {
    const char* name;
    // Runs after data.bin is added and before next.dat is, so it can alter either data.bin's
    // manifest entry or its served bytes.
    void (*spoil)(UpdateDirectory& site);
    // Matched against the log in order by matchEachInOrder; "*" stands for any text.
    std::vector<std::string> log;  // patterns, {SITE} = the site URL
    // Whether data.bin ends up with newData() rather than kOldData.
    bool newDataInstalled;
};

void PrintTo(const BadEntryCase& bad, std::ostream* out) { *out << bad.name; }

const BadEntryCase kBadEntries[] = {
    {"NotOnServer",
     [](UpdateDirectory& site) { site.removeFile("data.bin"); },
     {"Transfer failed: {SITE}data.bin - * (HTTP 404)",
      "Invalid Pre-Decompression Size:  Error updating data.bin",
      "Invalid Post-Decompression Size:  Error updating data.bin"},
     false},
    {"CorruptStreamHeader",
     [](UpdateDirectory& site) {
         // Zeroing the first two bytes spoils the zlib header, so nothing inflates; the length
         // stays the same, so only the post-decompression check reports it.
         std::string stream = site.fileBytes("data.bin");
         stream[0] = 0;
         stream[1] = 0;
         site.putFile("data.bin", stream);
     },
     {"Invalid Post-Decompression Size:  Error updating data.bin"},
     false},
    {"CorruptStreamBody",
     [](UpdateDirectory& site) {
         std::string stream = site.fileBytes("data.bin");
         // Inverts 16 bytes starting a third of the way in; a 900-byte stream loses bytes 300 to
         // 315. The length is kept, so the pattern leaves open whether the size or the CRC check
         // fails.
         for (std::size_t i = stream.size() / 3; i < stream.size() / 3 + 16; ++i) {
             stream[i] = static_cast<char>(~stream[i]);
         }
         site.putFile("data.bin", stream);
     },
     {"Invalid Post-Decompression *:  Error updating data.bin"},
     false},
    {"TruncatedStream",
     [](UpdateDirectory& site) {
         const std::string stream = site.fileBytes("data.bin");
         // Halving the stream fails both checks: fewer bytes arrive than the entry lists, and they
         // inflate to less than the full text.
         site.putFile("data.bin", stream.substr(0, stream.size() / 2));
     },
     {"Invalid Pre-Decompression Size:  Error updating data.bin",
      "Invalid Post-Decompression Size:  Error updating data.bin"},
     false},
    // The packed size is only reported: the inflated file still verifies.
    {"WrongPackedSize",
     [](UpdateDirectory& site) {
         ManifestEntry& entry = site.entry("data.bin");
         // One more than the real packed size, so only the pre-decompression check disagrees.
         entry.packed = std::to_string(std::stoll(entry.packed) + 1);
     },
     {"Invalid Pre-Decompression Size:  Error updating data.bin"},
     true},
    {"WrongUnpackedSize",
     [](UpdateDirectory& site) {
         ManifestEntry& entry = site.entry("data.bin");
         // One less than the real size, so the inflated file can never match it.
         entry.unpacked = std::to_string(std::stoll(entry.unpacked) - 1);
     },
     {"Invalid Post-Decompression Size:  Error updating data.bin"},
     false},
    {"WrongCrc",
     [](UpdateDirectory& site) {
         // The correct CRC with its lowest bit flipped, written in the manifest's signed form.
         site.entry("data.bin").crc = signedCrcText(crcOf(newData()) ^ 1u);
     },
     {"Invalid Post-Decompression CRC:  Error updating data.bin"},
     false},
};

class BadEntry : public ::testing::TestWithParam<BadEntryCase> {};

TEST_P(BadEntry, IsLoggedAndThePassGoesOn) {
    const BadEntryCase& bad = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    // The entries are added in this order so the manifest lists data.bin before next.dat.
    site.add("data.bin", newData());
    bad.spoil(site);
    site.add("next.dat", kNextData);
    site.write();
    Installation game;
    // The stale copy is installed first, so every case can check whether it survived.
    game.put("data.bin", kOldData);

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), withSite(bad.log, server.httpsUrl())));
    if (bad.newDataInstalled) {
        EXPECT_TRUE(game.read("data.bin") == newData());
    } else {
        EXPECT_EQ(game.read("data.bin"), kOldData);
    }
    EXPECT_EQ(game.read("next.dat"), kNextData);
    expectNoWorkingFilesLeft(game);
    // Each problem is echoed on stderr as well.
    for (const std::string& message : game.logMessages()) {
        // Each logged problem must also appear on stderr as its own line, prefixed by "problem: ".
        EXPECT_NE(run.stderrText.find("problem: " + message + "\n"), std::string::npos)
            << message << "\n"
            << run.stderrText;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadEntry, ::testing::ValuesIn(kBadEntries),
                         [](const ::testing::TestParamInfo<BadEntryCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HostileNames, AreRejectedNeverRequestedAndNothingIsWrittenOutside) {
    NginxServer server;
    UpdateDirectory site(server.root());
    Installation game;
    // An absolute path that still points inside the sandbox, so accepting it would never write
    // outside the test's own area.
    const std::string absoluteInSandbox = (game.sandbox() / "absolute.dat").string();
    // Both forward and back slashes are tried, since either could separate path segments.
    const std::vector<std::string> names = {
        "../outside.dat",  "/etc/x",        "a/../../b",
        "..\\outside.dat", "sub/..\\..\\c", absoluteInSandbox,
    };
    // Where the names would lead after dot segments are resolved: a
    // working name check is all that keeps these from being installed.
    for (const char* path : {"outside.dat", "b", "c"}) {
        site.putFile(path, zlibCompress("escaped\n"));
    }
    std::vector<std::string> expectedLog;
    for (const std::string& name : names) {
        // Each hostile name is listed in the manifest for the same content that sits at its
        // resolved path.
        site.list(name, "escaped\n");
        expectedLog.push_back("Invalid file name:  Error updating " + name);
    }
    site.add("next.dat", kNextData);
    site.write();
    // Recorded first so that a system file already at /etc/x does not fail the later check.
    const bool etcXExisted = fs::exists("/etc/x");

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), expectedLog));
    // Only the manifest and next.dat were fetched; no hostile name was ever requested.
    EXPECT_EQ(server.awaitAccessLogLines(2),
              (std::vector<std::string>{"/update.dat", "/next.dat"}));
    std::vector<std::string> sandbox;
    // Anything the updater wrote beside the game folder would show up in this listing of the
    // sandbox.
    for (const auto& item : fs::directory_iterator(game.sandbox())) {
        sandbox.push_back(item.path().filename().string());
    }
    std::sort(sandbox.begin(), sandbox.end());
    EXPECT_EQ(sandbox, (std::vector<std::string>{"game", "updater.stderr", "updater.stdout"}));
    if (!etcXExisted) {
        EXPECT_FALSE(fs::exists("/etc/x"));
    }
    const std::vector<std::string> logs = game.logFiles();
    std::vector<std::string> expectedFiles = {"next.dat", "update.dat"};
    expectedFiles.insert(expectedFiles.end(), logs.begin(), logs.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(game.files(), expectedFiles);
}

// The manifest is served, but over a connection the program must not trust.
struct TrustCase {
    const char* name;
    bool byAddress;  // https://127.0.0.1 instead of https://localhost
    bool otherCa;    // QUORVEL_CA_BUNDLE names the unrelated CA
    bool noBundle;   // no QUORVEL_CA_BUNDLE: the system's CAs only
};

void PrintTo(const TrustCase& trust, std::ostream* out) { *out << trust.name; }

const TrustCase kTrustCases[] = {
    {"CertificateFromAnotherCa", false, true, false},
    {"CaNotInSystemStore", false, false, true},
    {"NameNotInCertificate", true, false, false},
};

class UntrustedServer : public ::testing::TestWithParam<TrustCase> {};

TEST_P(UntrustedServer, NothingIsInstalledAndTheFailureIsLogged) {
    const TrustCase& trust = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", newData());
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    // The same HTTPS port reached by address, so the certificate's name does not match the URL.
    const std::string siteUrl =
        trust.byAddress ? "https://127.0.0.1:" + std::to_string(server.httpsPort()) + "/"
                        : server.httpsUrl();
    // An empty path means no QUORVEL_CA_BUNDLE is set.
    const fs::path ca = trust.noBundle  ? fs::path()
                        : trust.otherCa ? server.untrustedCaFile()
                                        : server.caFile();

    const UpdaterRun run = game.run(siteUrl, ca);

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    // HTTP 0: the failure happened before any HTTP response was received.
    EXPECT_TRUE(matchEachInOrder(game.logMessages(),
                                 {"Transfer failed: " + siteUrl + "update.dat - * (HTTP 0)"}));
    EXPECT_EQ(game.read("data.bin"), kOldData);
    expectNoWorkingFilesLeft(game);
    // Not a single request went over the connection.
    EXPECT_TRUE(server.accessLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedServer, ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Redirect, IsNotFollowed) {
    NginxOptions options;
    // nginx answers moved.dat with a 301 pointing to target.dat.
    options.extraLocations = {"location = /moved.dat { return 301 /target.dat; }"};
    NginxServer server(options);
    UpdateDirectory site(server.root());
    // What the redirect points at would verify: only not following it keeps it out.
    site.list("moved.dat", newData());
    site.putFile("target.dat", zlibCompress(newData()));
    site.add("next.dat", kNextData);
    site.write();
    Installation game;

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_FALSE(game.exists("moved.dat"));
    EXPECT_EQ(game.read("next.dat"), kNextData);
    EXPECT_TRUE(matchEachInOrder(
        game.logMessages(), withSite({"Transfer failed: {SITE}moved.dat - * (HTTP 301)",
                                      "Invalid Pre-Decompression Size:  Error updating moved.dat",
                                      "Invalid Post-Decompression Size:  Error updating moved.dat"},
                                     server.httpsUrl())));
    // target.dat is absent from the access log, so the 301 was never followed.
    EXPECT_EQ(server.awaitAccessLogLines(3),
              (std::vector<std::string>{"/update.dat", "/moved.dat", "/next.dat"}));
    expectNoWorkingFilesLeft(game);
}

TEST(ServerDown, ManifestFailureIsLoggedAndTheClientStillStarts) {
    // Nothing listens on an unused port, so every connection is refused.
    const std::string siteUrl =
        "http://127.0.0.1:" + std::to_string(NginxServer::unusedPort()) + "/";
    Installation game;
    game.put("data.bin", kOldData);
    // The stub leaves a marker when it runs, so the test can see that the client was started after
    // the manifest failed.
    game.installClientStub();

    const UpdaterRun run = game.run(siteUrl);

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    // A refused connection may be a server restarting: three more tries.
    const std::string cause = siteUrl + "update.dat - * (HTTP 0)";
    EXPECT_TRUE(matchEachInOrder(game.logMessages(),
                                 {"Transfer retried: " + cause, "Transfer retried: " + cause,
                                  "Transfer retried: " + cause, "Transfer failed: " + cause}));
    EXPECT_EQ(game.read("data.bin"), kOldData);
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
}

// The installed data.bin is stale but cannot be replaced.
struct BlockedCase {
    const char* name;
    void (*block)(const Installation& game);
    void (*check)(const Installation& game);
};

void PrintTo(const BlockedCase& blocked, std::ostream* out) { *out << blocked.name; }

const BlockedCase kBlockedCases[] = {
    {"ReadOnlyFile",
     [](const Installation& game) {
         game.put("data.bin", kOldData);
         // Read-only for everyone; the check also verifies that the updater left these permissions
         // unchanged.
         fs::permissions(game.folder() / "data.bin",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     [](const Installation& game) {
         EXPECT_EQ(game.read("data.bin"), kOldData);
         // Masking with perms::all compares only the permission bits, not special bits.
         EXPECT_EQ(fs::status(game.folder() / "data.bin").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     }},
    {"FolderInItsPlace", [](const Installation& game) { game.put("data.bin/keep.txt", kOldData); },
     [](const Installation& game) {
         // A folder with a file inside sits where data.bin should be; both must survive the pass.
         EXPECT_TRUE(fs::is_directory(game.folder() / "data.bin"));
         EXPECT_EQ(game.read("data.bin/keep.txt"), kOldData);
     }},
};

class BlockedFile : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedFile, IsReportedKeptAndThePassGoesOn) {
    const BlockedCase& blocked = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", newData());
    site.add("next.dat", kNextData);
    site.write();
    Installation game;
    blocked.block(game);

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    // Unlike the bad-entry problems, this exact message is looked for only on stderr.
    EXPECT_NE(run.stderrText.find("Updating Error: Cannot open the file data.bin for writing.  "
                                  "The file is in use.  Please close the game first to prevent "
                                  "this problem.\n"),
              std::string::npos)
        << run.stderrText;
    blocked.check(game);
    EXPECT_EQ(game.read("next.dat"), kNextData);
    expectNoWorkingFilesLeft(game);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedFile, ::testing::ValuesIn(kBlockedCases),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
