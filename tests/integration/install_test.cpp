// Installing and keeping an installation current: what arrives, what is
// requested, and that the client is started afterwards.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/game_files.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FileSet = std::map<std::string, std::string>;

// Adds every file name to extra, which is taken by value, and sorts the lot so it can be compared
// with Installation::files(); e.g. files {"b", "a"} with extra {"update.dat"} gives {"a", "b",
// "update.dat"}.
std::vector<std::string> sortedNames(const FileSet& files, std::vector<std::string> extra = {}) {
    for (const auto& [name, contents] : files) {
        extra.push_back(name);
    }
    std::sort(extra.begin(), extra.end());
    return extra;
}

// Adds every file first and writes only once, so the written manifest lists all of them.
void publish(UpdateDirectory& site, const FileSet& files) {
    for (const auto& [name, contents] : files) {
        site.add(name, contents);
    }
    site.write();
}

// Compares without printing megabytes when they differ.
void expectInstalled(const Installation& game, const FileSet& files) {
    // Each file is read back whole and compared; on a mismatch only the two sizes are printed.
    for (const auto& [name, contents] : files) {
        const std::string installed = game.read(name);
        EXPECT_TRUE(installed == contents)
            << name << ": " << installed.size() << " bytes installed, " << contents.size()
            << " expected";
    }
}

// The parameter chooses the scheme: true runs over HTTPS with the server's CA file, false over
// plain HTTP passing only the URL.
class FreshInstall : public ::testing::TestWithParam<bool> {};

TEST_P(FreshInstall, EveryFileArrivesIdenticalAndNothingElseIsLeft) {
    const bool https = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    const FileSet files = gameFiles();
    publish(site, files);
    Installation game;

    const UpdaterRun run =
        https ? game.run(server.httpsUrl(), server.caFile()) : game.run(server.httpUrl());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    expectInstalled(game, files);
    // No log, no "temp" or "temp.download": only the files and the manifest.
    EXPECT_EQ(game.files(), sortedNames(files, {"update.dat"}));
    EXPECT_EQ(game.read("update.dat"), site.manifestText());
    EXPECT_EQ(run.stderrText.find("problem:"), std::string::npos) << run.stderrText;

    expectFreshInstallRequests(server, files);
}

INSTANTIATE_TEST_SUITE_P(Scheme, FreshInstall, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Each instance is named after its scheme, so a failure reads as
                             // .../HttpsLocalhost or .../HttpLoopback.
                             return info.param ? "HttpsLocalhost" : "HttpLoopback";
                         });

TEST(SecondRun, RequestsOnlyTheManifest) {
    NginxServer server;
    UpdateDirectory site(server.root());
    const FileSet files = gameFiles();
    publish(site, files);
    Installation game;
    const UpdaterRun first = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(first.status.exitedWith(0)) << first.status << "\n" << first.stderrText;
    // Waits until the first run's requests, one per file plus the manifest, are all logged, and
    // remembers their count so the second run's requests can be told apart as those after it.
    const std::size_t firstRequests = server.awaitAccessLogLines(files.size() + 1).size();

    const UpdaterRun second = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(second.status.exitedWith(0)) << second.status << "\n" << second.stderrText;
    // Nothing changed on either side, so the second run may ask for the manifest and nothing else.
    EXPECT_EQ(requestsSince(server, firstRequests, 1), std::vector<std::string>{"/update.dat"});
    expectInstalled(game, files);
    EXPECT_EQ(game.files(), sortedNames(files, {"update.dat"}));
}

// An installation that matched the update directory, then one change to
// either side: exactly the affected file is fetched again.
struct ChangeCase {
    const char* name;
    // Alters the site, the installed folder or the expected contents; the test calls site.write()
    // afterwards, so site changes need not write themselves.
    void (*change)(UpdateDirectory& site, const Installation& game, FileSet& expected);
    // Paths expected after the manifest request, in the order the test demands them.
    std::vector<std::string> fetched;  // requests after the manifest's
};

const ChangeCase kChangeCases[] = {
    {"ServerChangedAFile",
     [](UpdateDirectory& site, const Installation&, FileSet& expected) {
         expected["readme.txt"] = "Quorvel\r\nRead me first, then play.\r\n";
         site.change("readme.txt", expected["readme.txt"]);
     },
     {"/readme.txt"}},
    {"LocalFileDamagedSameLength",
     [](UpdateDirectory&, const Installation& game, FileSet& expected) {
         std::string damaged = expected["data/levels/level one.map"];
         // Flipping bit 0x20 of the middle byte keeps the length unchanged, so only a content
         // check can find the damage.
         damaged[damaged.size() / 2] ^= 0x20;
         game.put("data/levels/level one.map", damaged);
     },
     // A stale file of 64 KiB or more beside installed ones: the chunk
     // index is asked for first (this directory has none).
     {"/update.idx", "/data/levels/level%20one.map"}},
    {"LocalFileMissing",
     [](UpdateDirectory&, const Installation& game, FileSet&) {
         // Only the installed copy is removed; the site and the expected contents stay as they
         // were.
         fs::remove(game.folder() / "readme.txt");
     },
     {"/readme.txt"}},
    {"LocalFileLonger",
     [](UpdateDirectory&, const Installation& game, FileSet&) { game.put("empty.cfg", "x"); },
     {"/empty.cfg"}},
    {"NewFileInNewSubfolder",
     [](UpdateDirectory& site, const Installation&, FileSet& expected) {
         // The new file's folders exist on neither side, so the updater has to create them before
         // it writes the file.
         expected["addons/extra/new.dat"] = repeated("new content ", 500);
         site.add("addons/extra/new.dat", expected["addons/extra/new.dat"]);
     },
     {"/addons/extra/new.dat"}},
    // The manifest may write a CRC as signed or unsigned decimal.
    {"UnsignedCrcOfCurrentFile",
     [](UpdateDirectory& site, const Installation&, FileSet&) {
         // Writes this entry's CRC as the unsigned decimal of a value whose top bit is set, which
         // reads differently from its signed form; no fetch is expected, so the file must still
         // count as current.
         site.entry("version.dat").crc = std::to_string(0xF00DCAFEu);
     },
     {}},
    {"UnsignedCrcOfChangedFile",
     [](UpdateDirectory& site, const Installation&, FileSet& expected) {
         expected["version.dat"] = appendBytesForCrc("version 1.5.0\n", 0xBADC0DE5u);
         // The changed contents and the manifest's unsigned CRC both come from the same value, and
         // the file must be fetched exactly once.
         site.change("version.dat", expected["version.dat"]).crc = std::to_string(0xBADC0DE5u);
     },
     {"/version.dat"}},
};

// Lets gtest print a case by its name rather than as raw bytes in failure messages.
void PrintTo(const ChangeCase& change, std::ostream* out) { *out << change.name; }

class ChangedInstallation : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedInstallation, OnlyTheAffectedFileIsFetched) {
    const ChangeCase& change = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    FileSet expected = gameFiles();
    publish(site, expected);
    Installation game;
    // The folder is filled to match the site exactly before the single change is applied.
    for (const auto& [name, contents] : expected) {
        game.put(name, contents);
    }
    change.change(site, game, expected);
    site.write();

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    std::vector<std::string> requests = {"/update.dat"};
    requests.insert(requests.end(), change.fetched.begin(), change.fetched.end());
    // The logged request paths must equal the manifest followed by the case's paths, in this order
    // and with nothing else.
    EXPECT_EQ(server.awaitAccessLogLines(requests.size()), requests);
    expectInstalled(game, expected);
    EXPECT_EQ(game.files(), sortedNames(expected, {"update.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedInstallation, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ClientStart, ClientRunsInTheFolderOnceThePassIsDone) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("readme.txt", "Quorvel\n");
    site.write();
    Installation game;
    // The stub has to be in the folder before the run, because the updater starts it once the pass
    // is done.
    game.installClientStub();

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    // Started, not waited for: allow it a moment after the program ended.
    const std::string marker = game.waitForClientMarker(10s);
    ASSERT_FALSE(marker.empty()) << "vask.exe did not run";
    // The marker's first line comes from "pwd -P", which resolves symlinks, so it is compared with
    // the canonical folder path.
    EXPECT_EQ(marker.substr(0, marker.find('\n')), fs::canonical(game.folder()).string());
    // It saw the installed file: it was started after the pass.
    EXPECT_NE(marker.find("\nreadme.txt\n"), std::string::npos) << marker;
    EXPECT_EQ(game.read("readme.txt"), "Quorvel\n");
}

}  // namespace
