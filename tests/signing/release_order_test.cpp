// Rollback and freeze: one game folder updated by the signed console
// updater run after run, each run against an update directory quorvel-pack
// has just signed with some release number, expiry and key. The updater
// must install only a release that is not older than the highest it has
// verified and whose statement has not expired, judged by a clock it never
// takes to be earlier than the latest signing time it has seen; whatever it
// refuses, it logs why, fetches nothing but the manifest and the statement,
// leaves the installed files as they were and still starts the client.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "signed_update.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 24 * 3600;

// Three releases of the game; each changes some files of the one before.
const FileTree kReleases[] = {
    {{"readme.txt", "Quorvel 1\n"}, {"data/level.map", std::string(3000, 'a')}, {"data/sound.bank", pseudoRandomBytes(9000, 1)}},
    {{"readme.txt", "Quorvel 2\n"}, {"data/level.map", std::string(3000, 'b')}, {"data/sound.bank", pseudoRandomBytes(9000, 1)}},
    {{"readme.txt", "Quorvel 3\n"}, {"data/level.map", std::string(3000, 'c')}, {"data/sound.bank", pseudoRandomBytes(9000, 3)}},
    // Drops the sound bank.
    {{"readme.txt", "Quorvel 4\n"}, {"data/level.map", std::string(3000, 'd')}},
};

enum class Signer { Built, Next, Unknown };

struct UpdaterRun {
    std::uint64_t release;
    int tree;                       // index into kReleases
    std::vector<std::string> log;   // this run's log messages
    bool installs;                  // false: the folder keeps what it had
    Signer signer = Signer::Built;
    const char* expires = "30d";
    std::int64_t clockOffset = 0;   // the updater's clock against the real one, seconds
    bool forgetState = false;       // the state file removed before the run
    // Applied to the signed statement before it is signed again (its
    // update.dat hash is set to the served one first).
    std::function<void(ReleaseStatement&)> alterStatement = {};
};

struct OrderCase {
    const char* name;
    std::vector<UpdaterRun> runs;
};

void PrintTo(const OrderCase& order, std::ostream* out) { *out << order.name; }

const std::string kRefusedOlder = "Refused older release 4, have 5";
const std::string kExpired = "Manifest signature expired";
const std::string kInvalid = "Invalid manifest signature";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

const std::vector<OrderCase> kOrderCases = {
    {"OlderRefusedSameIsANoOpNewerInstalls",
     {{5, 0, {}, true}, {4, 1, {kRefusedOlder}, false}, {5, 0, {}, true}, {6, 2, {}, true}}},
    // A refused manifest removes nothing it drops; an accepted one does.
    {"RefusedReleaseRemovesNothing",
     {{5, 0, {}, true}, {4, 3, {kRefusedOlder}, false}, {6, 3, {"Removed file no longer listed: data/sound.bank"}, true}}},
    {"OlderAcceptedOnceTheStateIsGone", {{5, 0, {}, true}, {4, 1, {}, true, Signer::Built, "30d", 0, true}}},
    {"ExpiredRefused", {{1, 0, {kExpired}, false, Signer::Built, "1h", 2 * 3600}}},
    {"ClockFarBehindTheSigningTimeAccepted", {{1, 0, {}, true, Signer::Built, "1h", -3 * kDay}}},
    // The first run records the signing time; a statement that expired
    // before it stays refused though the clock is set back to its days.
    {"ClockSetBackDoesNotReviveAnExpiredStatement",
     {{1, 0, {}, true},
      {2, 1, {kExpired}, false, Signer::Built, "30d", -10 * kDay, false, [](ReleaseStatement& statement) {
           statement.signedAt = now() - 11 * kDay;
           statement.expiresAt = now() - 9 * kDay;
       }}}},
    {"SignedByTheNextKeyAccepted", {{1, 0, {}, true}, {2, 1, {}, true, Signer::Next}}},
    {"SignedByAnUnknownKeyRefused", {{1, 0, {}, true}, {2, 1, {kInvalid}, false, Signer::Unknown}}},
    {"StatementCoveringOtherBytesRefused",
     {{1, 0, {kInvalid}, false, Signer::Built, "30d", 0, false,
       [](ReleaseStatement& statement) { statement.covers["update.dat"] = sha256Text("another manifest\n"); }}}},
};

class ReleaseOrder : public ::testing::TestWithParam<OrderCase> {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(kReleases); ++i) {
            writeTree(releaseFolder(static_cast<int>(i)), kReleases[i]);
        }
        const ProgramRun keygen = runPack({"keygen", unknownKey()});
        ASSERT_TRUE(keygen.status.exitedWith(0)) << keygen.err;
        // The client records each start outside the game folder.
        fs::create_directories(game());
        const fs::path client = game() / "vask.exe";
        std::ofstream(client) << "#!/bin/sh\necho started >> '" << clientRecord().string() << "'\n";
        fs::permissions(client, fs::perms::owner_all);
    }

    fs::path releaseFolder(int tree) const { return work_ / ("release" + std::to_string(tree)); }
    fs::path game() const { return work_ / "game"; }
    fs::path clientRecord() const { return work_ / "client.txt"; }
    std::string unknownKey() const { return (work_ / "unknown.key").string(); }

    std::string keyFile(Signer signer) const {
        switch (signer) {
            case Signer::Built:
                return QUORVEL_TEST_SECRET_KEY;
            case Signer::Next:
                return QUORVEL_TEST_NEXT_SECRET_KEY;
            case Signer::Unknown:
                break;
        }
        return unknownKey();
    }

    void publish(const UpdaterRun& run) {
        const std::string key = keyFile(run.signer);
        // Without deltas: the runs expect each changed file fetched whole.
        const ProgramRun packed =
            runPack({"--sign", key, "--release", std::to_string(run.release), "--expires", run.expires,
                     "--allow-older-release", "--delta-depth", "0", "--quiet", releaseFolder(run.tree).string(),
                     server_.root().string()});
        ASSERT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
        if (run.alterStatement) {
            resignStatement(server_.root(), key, run.alterStatement);
        }
    }

    std::size_t clientStarts() const {
        std::ifstream record(clientRecord());
        std::size_t lines = 0;
        for (std::string line; std::getline(record, line);) {
            ++lines;
        }
        return lines;
    }

    std::size_t awaitClientStarts(std::size_t expected) const {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clientStarts() < expected && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return clientStarts();
    }

    TempDir work_;
    NginxServer server_;
};

TEST_P(ReleaseOrder, InstallsOnlyWhatIsNotOlderAndNotExpired) {
    const OrderCase& order = GetParam();
    FileTree installed;  // what the release's files in the game folder must be
    std::size_t logged = 0;
    std::size_t requested = 0;
    for (std::size_t step = 0; step < order.runs.size(); ++step) {
        const UpdaterRun& run = order.runs[step];
        SCOPED_TRACE("run " + std::to_string(step + 1) + ": release " + std::to_string(run.release));
        publish(run);
        if (HasFatalFailure()) {
            return;
        }
        if (run.forgetState) {
            ASSERT_TRUE(fs::remove(game() / ".quorvel" / "state"));
        }

        const std::string clock = std::to_string(now() + run.clockOffset);
        const ProgramRun result = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), server_.httpsUrl(),
                                             server_.caFile(), {{"QUORVEL_TEST_NOW", clock}});
        ASSERT_TRUE(result.status.exitedWith(0)) << result.status << "\n" << result.err;
        EXPECT_EQ(awaitClientStarts(step + 1), step + 1) << "the client was not started";

        std::vector<std::string> expectedRequests = {"/update.dat", "/update.release"};
        const FileTree& served = kReleases[run.tree];
        if (run.installs) {
            for (const auto& [name, bytes] : served) {
                if (installed.count(name) == 0 || installed[name] != bytes) {
                    expectedRequests.push_back("/" + name);
                }
            }
            installed = served;
        }
        std::sort(expectedRequests.begin(), expectedRequests.end());
        std::vector<std::string> requests = server_.awaitAccessLogLines(requested + expectedRequests.size());
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(requested));
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, expectedRequests);
        requested += requests.size();

        std::vector<std::string> messages = logMessages(game());
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(logged));
        EXPECT_EQ(messages, run.log);
        logged += messages.size();

        FileTree present = readTree(game());
        for (const auto& [name, bytes] : kReleases[0]) {
            const auto found = present.find(name);
            if (installed.count(name) == 0) {
                EXPECT_TRUE(found == present.end()) << name << " was installed";
            } else {
                EXPECT_TRUE(found != present.end() && found->second == installed[name]) << name << " is not as expected";
            }
        }
        EXPECT_FALSE(fs::exists(game() / ".quorvel" / "update.release"));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ReleaseOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

}  // namespace
