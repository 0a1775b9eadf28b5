// Keyed updates across mirrors and channels, each directory packed and
// signed by the built quorvel-pack and served by its own nginx: a lagging
// mirror listed first is found by the statements and skipped; a channel's
// statement is refused in another channel; a player moves to a channel
// and back, each time by a patch.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signed_update.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

const FileTree kFirst = {{"readme.txt", "Quorvel 1\n"}, {"data/world.pak", pseudoRandomBytes(30000, 11)}};
const FileTree kSecond = {{"readme.txt", "Quorvel 2\n"}, {"data/world.pak", pseudoRandomBytes(30000, 11)}};

void pack(const fs::path& release, const fs::path& out, std::uint64_t number,
          const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--sign", QUORVEL_TEST_SECRET_KEY, "--release", std::to_string(number),
                                          "--allow-older-release", "--delta-depth", "0", "--quiet"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(release.string());
    arguments.push_back(out.string());
    const ProgramRun packed = runPack(arguments);
    ASSERT_TRUE(packed.status.exitedWith(0)) << packed.status << "\n" << packed.err;
}

// The release's files as the game folder holds them.
FileTree gameFiles(const fs::path& game, const FileTree& release) {
    FileTree installed;
    const FileTree all = readTree(game);
    for (const auto& [name, bytes] : release) {
        const auto found = all.find(name);
        if (found != all.end()) {
            installed.emplace(name, found->second);
        }
    }
    return installed;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

class SignedMirrors : public ::testing::Test {
protected:
    void SetUp() override {
        writeTree(work_.path() / "first", kFirst);
        writeTree(work_.path() / "second", kSecond);
        fs::create_directories(game());
    }

    fs::path release(const char* name) const { return work_.path() / name; }
    fs::path game() const { return work_.path() / "game"; }

    // The signed updater with these mirrors, in this order, trusted.
    ProgramRun runWithMirrors(const std::vector<const NginxServer*>& servers) const {
        const fs::path bundle = writeCaBundle(work_.path() / "cas.pem", servers);
        std::string list;
        for (const NginxServer* server : servers) {
            list += (list.empty() ? "" : " ") + server->httpsUrl();
        }
        return runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), list, bundle);
    }

    // Log messages since the last call.
    std::vector<std::string> newLog() {
        std::vector<std::string> log = logMessages(game());
        std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(logged_), log.end());
        logged_ = log.size();
        return added;
    }

    TempDir work_;
    std::size_t logged_ = 0;
};

TEST_F(SignedMirrors, ALaggingMirrorListedFirstIsSkipped) {
    NginxServer lagging;
    NginxServer current;
    pack(release("first"), lagging.root(), 1);
    pack(release("first"), current.root(), 1);
    pack(release("second"), current.root(), 2);

    const ProgramRun run = runWithMirrors({&lagging, &current});

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_EQ(gameFiles(game(), kSecond), kSecond);
    EXPECT_EQ(newLog(), std::vector<std::string>{"Lagging mirror skipped: " + lagging.httpsUrl() +
                                                 " (serves release 1, another release 2)"});
    // The lagging mirror gave its manifest and statement, nothing more.
    EXPECT_EQ(sorted(lagging.awaitAccessLogLines(2)), (std::vector<std::string>{"/update.dat", "/update.release"}));
    EXPECT_EQ(sorted(current.awaitAccessLogLines(4)),
              (std::vector<std::string>{"/data/world.pak", "/readme.txt", "/update.dat", "/update.release"}));
}

// A mirror half way through an upload (its new statement in, its new
// update.dat not yet): skipped, and the release the others serve whole is
// installed.
TEST_F(SignedMirrors, AMirrorHalfWayThroughAnUploadIsSkipped) {
    NginxServer current;
    NginxServer uploading;
    pack(release("first"), current.root(), 1);
    pack(release("first"), uploading.root(), 1);
    const std::string oldManifest = readTree(uploading.root()).at("update.dat");
    pack(release("second"), uploading.root(), 2);
    writeTree(uploading.root(), {{"update.dat", oldManifest}});

    const ProgramRun run = runWithMirrors({&current, &uploading});

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_EQ(gameFiles(game(), kFirst), kFirst);
    EXPECT_EQ(newLog(), std::vector<std::string>{"Lagging mirror skipped: " + uploading.httpsUrl() +
                                                 " (its update.dat is not the one its statement covers)"})
        << ::testing::PrintToString(uploading.accessLogLines()) << ::testing::PrintToString(current.accessLogLines());
}

// The directory lists a mirror (update.mirrors, covered by the statement):
// kept, it serves a later run whose only configured mirror is down.
TEST_F(SignedMirrors, AMirrorTheDirectoryListsServesLaterRuns) {
    NginxServer listing;
    NginxServer listed;
    TempDir certificates;
    const fs::path bundle = writeCaBundle(certificates.path() / "cas.pem", {&listing, &listed});
    const std::vector<std::string> mirrors = {"--mirrors", listed.httpsUrl()};
    pack(release("first"), listing.root(), 1, mirrors);
    pack(release("first"), listed.root(), 1);

    const ProgramRun first = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), listing.httpsUrl(), bundle);

    ASSERT_TRUE(first.status.exitedWith(0)) << first.status << "\n" << first.err;
    EXPECT_EQ(gameFiles(game(), kFirst), kFirst);
    EXPECT_EQ(newLog(), std::vector<std::string>{});
    EXPECT_EQ(readTree(game()).at(".quorvel/mirrors"), listed.httpsUrl() + "\n");
    EXPECT_TRUE(listed.accessLogLines().empty());

    pack(release("second"), listing.root(), 2, mirrors);
    pack(release("second"), listed.root(), 2);
    listing.stop();
    const ProgramRun second = runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), listing.httpsUrl(), bundle);

    ASSERT_TRUE(second.status.exitedWith(0)) << second.status << "\n" << second.err;
    EXPECT_EQ(gameFiles(game(), kSecond), kSecond);
    const std::vector<std::string> log = newLog();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_TRUE(matchesWildcard(log.front(), "Transfer retried: " + listing.httpsUrl() + "update.dat - *"))
        << log.front();
}

// A statement signed for one channel, served as another's: refused, and
// nothing installed. Signed for its own channel: installed.
struct ChannelCase {
    const char* name;
    const char* packedFor;  // the channel packed ("" the default one)
    const char* servedAs;   // the folder it is served from, below the root
    const char* runOn;      // the updater's --channel ("" none)
    std::vector<std::string> log;
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

const ChannelCase kChannelCases[] = {
    {"BetaStatementServedAsStable", "beta", "", "",
     {"Refused release of channel beta on channel default", "Invalid manifest signature"}},
    {"StableStatementServedAsBeta", "", "channels/beta", "beta",
     {"Update channel beta", "Refused release of channel default on channel beta", "Invalid manifest signature"}},
    {"BetaStatementServedAsTest", "beta", "channels/test", "test",
     {"Update channel test", "Refused release of channel beta on channel test", "Invalid manifest signature"}},
    {"BetaStatementOnBeta", "beta", "channels/beta", "beta", {"Update channel beta"}},
};

class SignedChannel : public SignedMirrors, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(SignedChannel, StatementIsTakenOnlyInItsOwnChannel) {
    const ChannelCase& c = GetParam();
    NginxServer server;
    const fs::path packed = work_.path() / "packed";
    pack(release("first"), packed, 3, *c.packedFor ? std::vector<std::string>{"--channel", c.packedFor}
                                                     : std::vector<std::string>{});
    const fs::path from = *c.packedFor ? packed / "channels" / c.packedFor : packed;
    const fs::path to = server.root() / c.servedAs;
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    openForServer(to);

    const ProgramRun run =
        runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), server.httpsUrl(), server.caFile(), {},
                   *c.runOn ? std::vector<std::string>{"--channel", c.runOn} : std::vector<std::string>{});

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;
    EXPECT_EQ(newLog(), c.log);
    const bool installs = c.log.size() == 1;
    EXPECT_EQ(gameFiles(game(), kFirst), installs ? kFirst : FileTree{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedChannel, ::testing::ValuesIn(kChannelCases),
                         [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// Stable at release 1, beta at release 5: to beta and back, each move
// fetches only the file that differs, and back on stable its release 1 is
// not refused as older than beta's 5.
TEST_F(SignedMirrors, ToABetaChannelAndBackArePatches) {
    NginxServer server;
    pack(release("first"), server.root(), 1);
    pack(release("second"), server.root(), 5, {"--channel", "beta"});

    struct Step {
        std::vector<std::string> options;
        const FileTree* installed;
        std::vector<std::string> requests;
        std::vector<std::string> log;
    };
    const Step steps[] = {
        {{}, &kFirst, {"/data/world.pak", "/readme.txt", "/update.dat", "/update.release"}, {}},
        {{"--channel", "beta"},
         &kSecond,
         {"/channels/beta/readme.txt", "/channels/beta/update.dat", "/channels/beta/update.release"},
         {"Update channel beta"}},
        {{}, &kFirst, {"/readme.txt", "/update.dat", "/update.release"}, {}},
    };
    std::size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.options));
        const ProgramRun run =
            runUpdater(QUORVEL_SIGNED_UPDATER_PROGRAM, game(), server.httpsUrl(), server.caFile(), {}, step.options);

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.err;
        EXPECT_EQ(gameFiles(game(), *step.installed), *step.installed);
        EXPECT_EQ(newLog(), step.log);
        std::vector<std::string> requests = server.awaitAccessLogLines(seen + step.requests.size());
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(seen));
        seen += requests.size();
        EXPECT_EQ(sorted(requests), step.requests);
    }
}

}  // namespace
