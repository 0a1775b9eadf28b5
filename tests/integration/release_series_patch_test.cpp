// A series of seven releases published by the real quorvel-pack (its
// default delta depth, bases 1, 2, 3, 4 and 6 releases back) into one
// update directory, each release's tree kept in memory; a game folder
// holding the tree of an earlier release is then patched against a real
// nginx serving the last one. A player a base's distance behind gets its
// patch as a few ranges of the release's one delta file and no packed file
// is asked for, also for a file the last release left unchanged; five
// behind, between two bases, the files changed in every release come by
// chunks or whole and the log tells each refusal once for all files.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/game_files.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kChangedFiles = 12;
constexpr int kReleases = 7;
const char* const kUnchangedName = "readme.txt";
// Changed in every release but the last: its delta from six releases back
// is made by the last one (the release before saw that version five back,
// not a base's distance).
const char* const kRestingName = "data/resting.pak";

using Tree = std::map<std::string, std::string>;  // name -> bytes

std::string changedName(std::size_t file) {
    return "data/part" + std::string(file < 10 ? "0" : "") + std::to_string(file) + ".pak";
}

// The next release of a file: a few hundred bytes rewritten at a place of
// its own, as a rebuilt asset has.
std::string nextVersion(std::string bytes, std::size_t file, int release) {
    const auto seed = static_cast<std::uint32_t>(7000 + file * 100 + static_cast<std::size_t>(release) * 10);
    const std::size_t at = (file * 3989 + static_cast<std::size_t>(release) * 5711) % (bytes.size() - 512);
    bytes.replace(at, 300, pseudoRandomBytes(300, seed));
    return bytes;
}

// Seven trees: twelve files of 20 to 60 KiB changed slightly in each
// release, one more changed in all but the last, one the same in all.
std::vector<Tree> makeTrees() {
    std::vector<Tree> trees(kReleases);
    for (std::size_t file = 0; file < kChangedFiles; ++file) {
        const std::size_t size = (20 + file * 40 / (kChangedFiles - 1)) * kKiB;
        std::string bytes = pseudoRandomBytes(size, static_cast<std::uint32_t>(2 * file + 1));
        for (int release = 0; release < kReleases; ++release) {
            if (release > 0) {
                bytes = nextVersion(bytes, file, release);
            }
            trees[static_cast<std::size_t>(release)][changedName(file)] = bytes;
        }
    }
    std::string resting = pseudoRandomBytes(48 * kKiB, 4242);
    for (int release = 0; release < kReleases; ++release) {
        if (release > 0 && release < kReleases - 1) {
            resting = nextVersion(resting, kChangedFiles, release);
        }
        trees[static_cast<std::size_t>(release)][kRestingName] = resting;
    }
    const std::string unchanged = repeated("Notes that no release changes.\n", 1000);
    for (Tree& tree : trees) {
        tree[kUnchangedName] = unchanged;
    }
    return trees;
}

// The quorvel-pack of this build run once on release into out, with its
// defaults (delta depth 6); false when it fails.
bool pack(const fs::path& release, const fs::path& out) {
    ChildOptions options;
    options.arguments = {QUORVEL_PACK_PROGRAM, release.string(), out.string()};
    const ChildResult result = runChild(std::move(options), kRunBound);
    EXPECT_TRUE(result.status.exitedWith(0)) << result.status << "\n" << result.stderrText;
    return result.status.exitedWith(0);
}

bool isDeltaRequest(const AccessLogEntry& entry) { return entry.path.rfind("/update.deltas/", 0) == 0; }

// The reason of a "Delta(s) not used for N file(s): WHY; fetching ..."
// line; empty for any other message.
std::string refusalReason(const std::string& message) {
    if (message.rfind("Delta not used for ", 0) != 0 && message.rfind("Deltas not used for ", 0) != 0) {
        return {};
    }
    const std::size_t from = message.find(": ");
    const std::size_t to = message.find("; fetching");
    return from == std::string::npos || to == std::string::npos ? message : message.substr(from + 2, to - from - 2);
}

class ReleaseSeries : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        trees_ = new std::vector<Tree>(makeTrees());
        published_ = true;
        served_ = new TempDir;
        const TempDir release;
        for (const Tree& tree : *trees_) {
            for (const auto& [name, bytes] : tree) {
                fs::create_directories((release.path() / name).parent_path());
                writeFileBytes(release.path() / name, bytes);
            }
            published_ = published_ && pack(release.path(), served_->path() / "site");
        }
    }
    static void TearDownTestSuite() {
        delete served_;
        delete trees_;
        served_ = nullptr;
        trees_ = nullptr;
    }

    static const Tree& tree(int release) { return (*trees_)[static_cast<std::size_t>(release - 1)]; }
    static fs::path site() { return served_->path() / "site"; }

    static std::vector<Tree>* trees_;
    static TempDir* served_;
    static bool published_;
};

std::vector<Tree>* ReleaseSeries::trees_ = nullptr;
TempDir* ReleaseSeries::served_ = nullptr;
bool ReleaseSeries::published_ = false;

// The folder holds the last release's files, byte for byte, and nothing else but
// the manifest it was patched to and the updater's logs.
void expectLastRelease(const Installation& game, const Tree& last, const fs::path& site) {
    std::vector<std::string> names;
    for (const std::string& name : game.files()) {
        if (name.find('/') != std::string::npos || name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) {
            names.push_back(name);
        }
    }
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : last) {
        expected.push_back(name);
        EXPECT_TRUE(game.exists(name) && game.read(name) == bytes) << name << " differs from the last release";
    }
    expected.push_back("update.dat");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(game.read("update.dat"), readFileBytes(site / "update.dat"));
}

TEST_P(ReleaseSeries, PatchesToTheLastRelease) {
    ASSERT_TRUE(published_) << "the series was not published";
    const int installed = GetParam();
    NginxOptions options;
    options.root = site();
    NginxServer server(options);
    Installation game;
    for (const auto& [name, bytes] : tree(installed)) {
        game.put(name, bytes);
    }

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    expectLastRelease(game, tree(kReleases), site());

    const std::vector<AccessLogEntry> log = server.awaitAccessLog(2);
    std::size_t deltaRequests = 0;
    std::set<std::string> filesAskedFor;
    for (const AccessLogEntry& entry : log) {
        deltaRequests += isDeltaRequest(entry) ? 1 : 0;
        if (!entry.path.empty() && tree(kReleases).count(entry.path.substr(1)) != 0) {
            filesAskedFor.insert(entry.path.substr(1));
        }
    }
    std::map<std::string, int> refusals;
    for (const std::string& message : game.logMessages()) {
        const std::string reason = refusalReason(message);
        if (!reason.empty()) {
            ++refusals[reason];
        }
    }
    const std::string requests = ::testing::PrintToString(pathsOf(log));
    const std::string messages = ::testing::PrintToString(game.logMessages());

    const int behind = kReleases - installed;
    if (behind != 5) {
        EXPECT_GE(deltaRequests, 1u) << requests;
        EXPECT_LE(deltaRequests, 3u) << requests;
        EXPECT_TRUE(filesAskedFor.empty()) << "fetched whole or by ranges: " << requests;
        EXPECT_TRUE(refusals.empty()) << messages;
        return;
    }
    // Between two bases: the resting file's delta from four back (made the
    // release before, carried) still serves, the others have none.
    EXPECT_EQ(deltaRequests, 1u) << requests;
    for (std::size_t file = 0; file < kChangedFiles; ++file) {
        EXPECT_EQ(filesAskedFor.count(changedName(file)), 1u) << changedName(file) << " never asked for: " << requests;
    }
    EXPECT_EQ(filesAskedFor.count(kRestingName), 0u) << requests;
    EXPECT_EQ(filesAskedFor.count(kUnchangedName), 0u) << requests;
    EXPECT_FALSE(refusals.empty()) << "the refusal is not told: " << messages;
    for (const auto& [reason, lines] : refusals) {
        EXPECT_EQ(lines, 1) << "told per file, not once: " << reason << "\n" << messages;
    }
}

// Release 6 is one behind, 4 three, 3 four (beyond the dense bases), 1 six
// (the farthest base) and 2 five (between bases).
INSTANTIATE_TEST_SUITE_P(Installed, ReleaseSeries, ::testing::Values(6, 4, 3, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Release" + std::to_string(info.param) + "Installed";
                         });

}  // namespace
