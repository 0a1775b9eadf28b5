// A whole patch by delta against a real nginx, when one delta file holds
// the deltas of many files: the player's deltas come in a few single
// ranges, not one per file (counted in nginx's access log); a mixed
// installation (files at two releases) takes its deltas from two sections;
// a pass killed while a joined range arrives keeps the deltas that were
// complete and the next asks only for the rest; a server that ignores
// ranges serves the rest of the patch with one more whole answer.

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/delta_store.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kFiles = 6;

// Three releases of each file: each release a new 24 KiB stretch, so a
// delta is some 24 KiB a release back (more than the gap a run spans).
struct Release {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> versions;  // by file: oldest first

    Release() {
        for (std::size_t file = 0; file < kFiles; ++file) {
            names.push_back("data/part" + std::to_string(file) + ".bin");
            // Odd seeds: pseudoRandomBytes makes every seed odd.
            const auto seed = 101 + 2 * static_cast<std::uint32_t>(file);
            std::vector<std::string> kept{pseudoRandomBytes(96 * kKiB, seed)};
            for (std::uint32_t release = 1; release < 3; ++release) {
                std::string next = kept.back();
                next.replace(release * 30 * kKiB, 24 * kKiB, pseudoRandomBytes(24 * kKiB, seed + release * 1000));
                kept.push_back(next);
            }
            versions.push_back(kept);
        }
    }
    const std::string& published(std::size_t file) const { return versions[file][2]; }
};

const Release& release() {
    static const Release made;
    return made;
}

bool isDeltaRequest(const AccessLogEntry& entry) { return entry.path.rfind("/update.deltas/", 0) == 0; }

std::vector<AccessLogEntry> deltaRequests(const NginxServer& server) {
    std::vector<AccessLogEntry> found;
    for (const AccessLogEntry& entry : server.accessLog()) {
        if (isDeltaRequest(entry)) {
            found.push_back(entry);
        }
    }
    return found;
}

// The release published with one delta file for all its files.
void publish(const fs::path& root, bool byDepth) {
    UpdateDirectory site(root);
    DeltaStore store(site);
    std::vector<DeltaStore::Shared> shared;
    for (std::size_t file = 0; file < kFiles; ++file) {
        site.add(release().names[file], release().published(file));
        const auto& versions = release().versions[file];
        shared.push_back({release().names[file], {versions[1], versions[0]}, release().published(file)});
    }
    store.addShared(shared, byDepth);
    site.write();
    store.write();
}

// Each file installed at the release `behind` it (1 or 2).
void installBehind(const Installation& game, const std::vector<int>& behind) {
    for (std::size_t file = 0; file < kFiles; ++file) {
        game.put(release().names[file], release().versions[file][2 - behind[file]]);
    }
}

void expectPublished(const Installation& game) {
    for (std::size_t file = 0; file < kFiles; ++file) {
        EXPECT_TRUE(game.read(release().names[file]) == release().published(file)) << release().names[file];
    }
}

// A pass against server that ends clean with every file published.
void passToTheRelease(Installation& game, const NginxServer& server) {
    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
    expectPublished(game);
}

std::uintmax_t stagedDeltaBytes(const Installation& game) {
    std::uintmax_t total = 0;
    for (const std::string& name : game.files()) {
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".delta") == 0) {
            std::error_code error;
            total += fs::file_size(game.folder() / name, error);
        }
    }
    return total;
}

// Which release each file is installed at, and the delta requests that may
// fetch the patch (the deltas from one base lie back to back).
struct MixCase {
    const char* name;
    std::vector<int> behind;
    std::size_t requests;
};

const MixCase kMixCases[] = {
    {"AllOneReleaseBehind", {1, 1, 1, 1, 1, 1}, 1},
    {"AllTwoReleasesBehind", {2, 2, 2, 2, 2, 2}, 1},
    // Half at each release: a section each.
    {"Mixed", {1, 1, 1, 2, 2, 2}, 2},
};

void PrintTo(const MixCase& mix, std::ostream* out) { *out << mix.name; }

class JoinedDeltas : public ::testing::TestWithParam<MixCase> {};

TEST_P(JoinedDeltas, ThePatchComesInOneRangePerSection) {
    NginxServer server;
    publish(server.root(), true);
    Installation game;
    installBehind(game, GetParam().behind);

    passToTheRelease(game, server);
    server.awaitAccessLogLines(2);
    const std::vector<AccessLogEntry> requests = deltaRequests(server);
    EXPECT_EQ(requests.size(), GetParam().requests) << ::testing::PrintToString(pathsOf(server.accessLog()));
    for (const AccessLogEntry& entry : requests) {
        EXPECT_EQ(entry.status, 206);
        EXPECT_EQ(entry.range.find(','), std::string::npos) << "a single range";
    }
    for (const AccessLogEntry& entry : server.accessLog()) {
        EXPECT_EQ(entry.path.rfind("/data/", 0), std::string::npos) << entry.path << " fetched whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, JoinedDeltas, ::testing::ValuesIn(kMixCases),
                         [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

// Each file's deltas together: the player's are 24 KiB apart, one run
// each. The server answers the first with the whole delta file; the runs
// not yet asked for are then joined, and one more whole answer serves them.
TEST(JoinedDeltaRanges, AServerThatIgnoresRangesServesTheRestInOneMoreAnswer) {
    TempDir served;
    publish(served.path(), false);
    NginxOptions options;
    options.root = served.path();
    options.ignoreRange = true;
    NginxServer server(options);
    Installation game;
    installBehind(game, {1, 1, 1, 1, 1, 1});

    passToTheRelease(game, server);
    const std::vector<AccessLogEntry> requests = deltaRequests(server);
    EXPECT_EQ(requests.size(), 2u) << ::testing::PrintToString(pathsOf(server.accessLog()));
    for (const AccessLogEntry& entry : requests) {
        EXPECT_EQ(entry.status, 200);
    }
}

// Killed while the one joined range arrives: the deltas that were complete
// stay staged (and are rebuilt), the one cut off resumes, and the rerun's
// one range starts past every byte staged.
TEST(JoinedDeltaResume, KilledWhileAJoinedRangeArrivesTheNextRunAsksOnlyForTheRest) {
    TempDir served;
    publish(served.path(), true);
    NginxOptions slowOptions;
    slowOptions.root = served.path();
    slowOptions.limitRate = "32k";
    NginxServer slow(slowOptions);
    NginxOptions fastOptions;
    fastOptions.root = served.path();
    NginxServer fast(fastOptions);
    Installation game;
    installBehind(game, {1, 1, 1, 1, 1, 1});

    const auto updater = game.start(slow.httpsUrl(), slow.caFile());
    const auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    while (updater->running() && std::chrono::steady_clock::now() - started < kRunBound) {
        if (stagedDeltaBytes(game) >= 60 * kKiB) {
            stopped = updater->sendSignal(SIGKILL);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    updater->waitOrKill(30s);
    ASSERT_TRUE(stopped) << "the joined range never arrived in part";
    const std::uintmax_t staged = stagedDeltaBytes(game);

    passToTheRelease(game, fast);
    const std::vector<AccessLogEntry> requests = deltaRequests(fast);
    ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(pathsOf(fast.accessLog()));
    EXPECT_EQ(requests.front().status, 206);
    EXPECT_GE(rangeStart(requests.front().range), staged) << requests.front().range << " asks again for staged bytes";
    std::cout << "[ RESUMED  ] " << staged << " delta bytes staged before the kill\n";
}

}  // namespace
