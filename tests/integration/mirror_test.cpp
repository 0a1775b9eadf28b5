// Several mirrors of one update directory, each a real nginx: the first
// refusing connections, the first stopped half way through a slow pass,
// every one of them dead; and release channels below the directory,
// switched to and back.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A mirror refusing connections; each of its own address (every
// 127.0.0.0/8 address is this machine).
std::string deadMirror(int which) {
    return "https://127.0.0." + std::to_string(which + 1) + ":" + std::to_string(NginxServer::unusedPort()) + "/";
}

std::string mirrorList(const std::vector<std::string>& urls) {
    std::string list;
    for (const std::string& url : urls) {
        list += (list.empty() ? "" : " ") + url;
    }
    return list;
}

std::size_t countMatching(const std::vector<std::string>& lines, const std::string& pattern) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return matchesWildcard(line, pattern); }));
}

std::string fileName(int i) { return "data/part" + std::to_string(i) + ".bin"; }

// The same release on every root: deterministic streams, byte for byte.
// growing: file i is (i + 1) times bytes long.
std::vector<std::string> publishRelease(const std::vector<fs::path>& roots, int files, std::size_t bytes,
                                        bool growing = false) {
    std::vector<std::string> data;
    for (int i = 0; i < files; ++i) {
        const std::size_t length = growing ? bytes * static_cast<std::size_t>(i + 1) : bytes;
        data.push_back(pseudoRandomBytes(length, static_cast<std::uint32_t>(700 + i)));
    }
    for (const fs::path& root : roots) {
        UpdateDirectory site(root);
        for (int i = 0; i < files; ++i) {
            site.add(fileName(i), data[static_cast<std::size_t>(i)]);
        }
        site.write();
    }
    return data;
}

void expectInstalled(const Installation& game, const std::vector<std::string>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_TRUE(game.read(fileName(static_cast<int>(i))) == data[i]) << fileName(static_cast<int>(i));
    }
}

// The first mirrors refuse connections: the manifest and every file come
// from the first one that answers, in the same run.
TEST(Mirrors, FirstOnesRefusingConnectionsArePassedOver) {
    for (const int dead : {1, 2}) {
        SCOPED_TRACE(std::to_string(dead) + " dead mirrors first");
        NginxServer good;
        const std::vector<std::string> data = publishRelease({good.root()}, 3, 5000);
        std::vector<std::string> urls;
        for (int i = 0; i < dead; ++i) {
            urls.push_back(deadMirror(i));
        }
        urls.push_back(good.httpsUrl());
        Installation game;

        const UpdaterRun run = game.run(mirrorList(urls), good.caFile());

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
        expectInstalled(game, data);
        const std::vector<std::string> log = game.logMessages();
        for (int i = 0; i < dead; ++i) {
            EXPECT_EQ(countMatching(log, "Transfer retried: " + urls[static_cast<std::size_t>(i)] + "update.dat - *"),
                      1u)
                << ::testing::PrintToString(log);
        }
        EXPECT_EQ(log.size(), static_cast<std::size_t>(dead)) << ::testing::PrintToString(log);
        std::vector<std::string> requests = good.awaitAccessLogLines(4);
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{"/data/part0.bin", "/data/part1.bin", "/data/part2.bin",
                                                      "/update.dat"}));
    }
}

// Every mirror dead: each is tried in turn as often as one dead server is
// alone, in one shared budget, and the client still starts.
TEST(Mirrors, EveryOneDeadCostsWhatOneDeadServerCosts) {
    const std::vector<std::string> alone = {deadMirror(0)};
    const std::vector<std::string> three = {deadMirror(0), deadMirror(1), deadMirror(2)};
    std::vector<std::size_t> triesAlone;
    for (const std::vector<std::string>* urls : {&alone, &three}) {
        Installation game;
        game.installClientStub();
        const auto start = std::chrono::steady_clock::now();
        const UpdaterRun run = game.run(mirrorList(*urls));
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ::testing::Test::RecordProperty("ms_with_" + std::to_string(urls->size()) + "_dead", std::to_string(spent.count()));

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
        EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "the client did not start";
        const std::vector<std::string> log = game.logMessages();
        std::vector<std::size_t> tries;
        for (const std::string& url : *urls) {
            tries.push_back(countMatching(log, "Transfer * " + url + "update.dat - *"));
        }
        if (urls == &alone) {
            triesAlone = tries;
            continue;
        }
        // Each mirror as often as the lone server, its last failure told.
        EXPECT_EQ(tries, std::vector<std::size_t>(3, triesAlone.front())) << ::testing::PrintToString(log);
        EXPECT_TRUE(matchesWildcard(log.back(), "Transfer failed: " + three.back() + "update.dat - *"))
            << ::testing::PrintToString(log);
    }
}

// A slow pass from the first mirror, stopped half way: what is left,
// partly staged files included, comes from the second in the same run.
TEST(Mirrors, FirstStoppedHalfWayTheRestComesFromTheSecond) {
    constexpr int kFiles = 12;
    NginxOptions slow;
    slow.limitRate = "32k";
    NginxServer first(slow);
    NginxServer second;
    // Each file a second longer than the one before on the first mirror.
    const std::vector<std::string> data = publishRelease({first.root(), second.root()}, kFiles, 32 * 1024, true);
    TempDir certificates;
    const fs::path bundle = writeCaBundle(certificates.path() / "cas.pem", {&first, &second});
    Installation game;
    game.installClientStub();

    const std::unique_ptr<ChildProcess> updater =
        game.start(mirrorList({first.httpsUrl(), second.httpsUrl()}), bundle);
    // Stopped once some files are in and others on their way.
    const auto bound = std::chrono::steady_clock::now() + 60s;
    auto installed = [&] {
        int count = 0;
        for (int i = 0; i < kFiles; ++i) {
            count += game.exists(fileName(i)) && game.read(fileName(i)) == data[static_cast<std::size_t>(i)] ? 1 : 0;
        }
        return count;
    };
    while (installed() < 4 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(installed(), 4);
    first.stop();
    const ExitStatus status = updater->waitOrKill(kRunBound);

    ASSERT_TRUE(status.exitedWith(0)) << status << "\n" << updater->stderrText();
    expectInstalled(game, data);
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "the client did not start";
    const std::vector<std::string> log = game.logMessages();
    EXPECT_EQ(countMatching(log, "Update mirror unavailable: " + first.httpsUrl() + ", going on from " +
                                     second.httpsUrl()),
              1u)
        << ::testing::PrintToString(log);
    EXPECT_EQ(countMatching(log, "Update server unavailable*"), 0u) << ::testing::PrintToString(log);
    // The second served the manifest once, to be compared, and only the
    // files not yet in; a file begun on the first went on where it was.
    const std::vector<AccessLogEntry> served = second.awaitAccessLog(1);
    std::size_t files = 0;
    std::size_t resumed = 0;
    for (const AccessLogEntry& entry : served) {
        if (entry.path.starts_with("/data/")) {
            ++files;
            resumed += entry.range.starts_with("bytes=") && !entry.range.starts_with("bytes=0-") ? 1 : 0;
        }
    }
    EXPECT_EQ(countMatching(pathsOf(served), "/update.dat"), 1u);
    EXPECT_LE(files, static_cast<std::size_t>(kFiles - 4));
    EXPECT_GE(resumed, 1u) << ::testing::PrintToString(pathsOf(served));
}

// The first mirror serves the release's manifest but not one of its files
// as listed: that file comes from the next mirror of the same release; a
// mirror of another release (a lagging copy) is passed over, told once.
struct SpoiledFileCase {
    const char* name;
    void (*spoil)(UpdateDirectory& first);
    std::vector<std::string> firstLog;  // the first mirror's lines about the file
    bool laggingSecond;    // a mirror of an older release between them
};

void PrintTo(const SpoiledFileCase& c, std::ostream* out) { *out << c.name; }

void flipMiddleByte(UpdateDirectory& first) {
    std::string stream = first.fileBytes(fileName(1));
    stream[stream.size() / 2] = static_cast<char>(~stream[stream.size() / 2]);
    first.putFile(fileName(1), stream);
}

const SpoiledFileCase kSpoiledFiles[] = {
    {"Missing", [](UpdateDirectory& first) { first.removeFile(fileName(1)); },
     {"Transfer failed: {FIRST}data/part1.bin - * (HTTP 404)",
      "Invalid Pre-Decompression Size:  Error updating data/part1.bin",
      "Invalid Post-Decompression Size:  Error updating data/part1.bin"},
     false},
    {"CorruptStream",
     flipMiddleByte,
     {"Invalid Post-Decompression *:  Error updating data/part1.bin"}, false},
    {"CorruptStreamThenALaggingMirror",
     flipMiddleByte,
     {"Invalid Post-Decompression *:  Error updating data/part1.bin"}, true},
};

class SpoiledFile : public ::testing::TestWithParam<SpoiledFileCase> {};

TEST_P(SpoiledFile, ComesFromTheNextMirrorOfTheRelease) {
    const SpoiledFileCase& c = GetParam();
    NginxServer first;
    NginxServer lagging;
    NginxServer last;
    const std::vector<std::string> data = publishRelease({first.root(), last.root()}, 3, 5000);
    UpdateDirectory spoiled(first.root());
    publishRelease({lagging.root()}, 2, 5000);
    for (int i = 0; i < 3; ++i) {
        spoiled.list(fileName(i), data[static_cast<std::size_t>(i)]);
    }
    c.spoil(spoiled);
    std::vector<const NginxServer*> servers = {&first, &last};
    std::vector<std::string> urls = {first.httpsUrl(), last.httpsUrl()};
    if (c.laggingSecond) {
        servers.insert(servers.begin() + 1, &lagging);
        urls.insert(urls.begin() + 1, lagging.httpsUrl());
    }
    TempDir certificates;
    const fs::path bundle = writeCaBundle(certificates.path() / "cas.pem", servers);
    Installation game;

    const UpdaterRun run = game.run(mirrorList(urls), bundle);

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    expectInstalled(game, data);
    std::vector<std::string> expected;
    for (const std::string& line : c.firstLog) {
        expected.push_back(replaceAll(line, "{FIRST}", first.httpsUrl()));
    }
    if (c.laggingSecond) {
        expected.push_back("Lagging mirror skipped: " + lagging.httpsUrl() + " (serves another update.dat)");
    }
    expected.push_back("1 file not updated from " + first.httpsUrl() + ", asked of " + last.httpsUrl());
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), expected)) << ::testing::PrintToString(game.logMessages());
    EXPECT_EQ(game.logMessages().size(), expected.size()) << ::testing::PrintToString(game.logMessages());
    // The last mirror: its manifest to compare, and the one file.
    EXPECT_EQ(last.awaitAccessLogLines(2), (std::vector<std::string>{"/update.dat", "/data/part1.bin"}));
    if (c.laggingSecond) {
        EXPECT_EQ(lagging.awaitAccessLogLines(1), std::vector<std::string>{"/update.dat"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiledFile, ::testing::ValuesIn(kSpoiledFiles),
                         [](const ::testing::TestParamInfo<SpoiledFileCase>& info) {
                             return std::string(info.param.name);
                         });

// The directory of a channel sits below the default one; a player moves
// there and back, each time fetching only what differs.
TEST(Channels, BetaAndBackArePatches) {
    NginxServer server;
    const std::string common = pseudoRandomBytes(20000, 5);
    UpdateDirectory stable(server.root());
    stable.add("readme.txt", "stable 1\n");
    stable.add("data/common.pak", common);
    stable.write();
    UpdateDirectory beta(server.root() / "channels" / "beta");
    beta.add("readme.txt", "beta 2\n");
    beta.add("data/common.pak", common);
    beta.write();
    Installation game;

    struct Step {
        std::vector<std::string> options;
        std::string readme;
        std::vector<std::string> requests;
    };
    const Step steps[] = {
        {{}, "stable 1\n", {"/data/common.pak", "/readme.txt", "/update.dat"}},
        {{"--channel", "beta"}, "beta 2\n", {"/channels/beta/readme.txt", "/channels/beta/update.dat"}},
        {{"--channel=beta"}, "beta 2\n", {"/channels/beta/update.dat"}},
        {{}, "stable 1\n", {"/readme.txt", "/update.dat"}},
    };
    std::size_t seen = 0;
    std::size_t logged = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.options));
        const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), step.options);

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
        EXPECT_EQ(game.read("readme.txt"), step.readme);
        EXPECT_TRUE(game.read("data/common.pak") == common);
        std::vector<std::string> requests = server.awaitAccessLogLines(seen + step.requests.size());
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(seen));
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, step.requests);
        seen += requests.size();
        // A channel is named in the log and on the status line.
        const std::vector<std::string> log = game.logMessages();
        const std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end());
        logged = log.size();
        const bool named = !step.options.empty();
        EXPECT_EQ(added, named ? std::vector<std::string>{"Update channel beta"} : std::vector<std::string>{});
        EXPECT_EQ(run.stderrText.find("Connecting to the update server (channel beta)\n") != std::string::npos,
                  named)
            << run.stderrText;
    }
}

// quorvel-pack packs a channel below the directory and checks it there;
// the updater then follows it.
TEST(Channels, PackedAndCheckedBelowTheDirectory) {
    NginxServer server;
    TempDir releases;
    const std::map<std::string, std::string> trees[] = {{{"readme.txt", "stable\n"}, {"data/a.pak", "aaaa\n"}},
                                                        {{"readme.txt", "beta\n"}, {"data/a.pak", "aaaa\n"}}};
    for (std::size_t i = 0; i < 2; ++i) {
        for (const auto& [name, bytes] : trees[i]) {
            const fs::path file = releases.path() / std::to_string(i) / name;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
        }
    }
    auto runPack = [&](std::vector<std::string> arguments) {
        ChildOptions options;
        options.arguments = {QUORVEL_PACK_PROGRAM};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = {{"QUORVEL_CA_BUNDLE", server.caFile().string()}};
        const ChildResult result = runChild(std::move(options), kRunBound);
        EXPECT_TRUE(result.status.exitedWith(0)) << result.status << "\n" << result.stderrText;
    };
    const std::string root = server.root().string();
    runPack({"--quiet", (releases.path() / "0").string(), root});
    runPack({"--quiet", "--channel", "beta", (releases.path() / "1").string(), root});
    EXPECT_TRUE(fs::exists(server.root() / "channels" / "beta" / "update.dat"));
    EXPECT_TRUE(fs::exists(server.root() / "channels" / "beta" / "readme.txt"));
    const std::size_t before = server.accessLogLines().size();
    runPack({"check", "--quiet", "--channel", "beta", server.httpsUrl(), root + "/channels/beta"});
    const std::vector<std::string> checked = server.awaitAccessLogLines(before + 1);
    EXPECT_TRUE(std::find(checked.begin() + static_cast<std::ptrdiff_t>(before), checked.end(),
                          "/channels/beta/update.dat") != checked.end())
        << ::testing::PrintToString(checked);
    Installation game;

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), {"--channel", "beta"});

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_EQ(game.read("readme.txt"), "beta\n");
    EXPECT_EQ(game.read("data/a.pak"), "aaaa\n");
}

// A channel name becomes part of a URL and of a path: anything but plain
// lowercase words is refused, and nothing is fetched.
TEST(Channels, UnsafeNamesAreRefused) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("readme.txt", "stable 1\n");
    site.write();
    const std::vector<std::vector<std::string>> lines = {
        {"--channel", "../beta"}, {"--channel", "Beta"},    {"--channel", "be/ta"}, {"--channel", "beta%2f"},
        {"--channel", ""},        {"--channel=-beta"},      {"--channel"},          {"--channel", std::string(33, 'b')},
    };
    for (const std::vector<std::string>& options : lines) {
        SCOPED_TRACE(::testing::PrintToString(options));
        Installation game;
        game.installClientStub();

        const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), options);

        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
        const std::vector<std::string> log = game.logMessages();
        ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        EXPECT_TRUE(matchesWildcard(log.front(), "* channel name*, nothing updated")) << log.front();
        EXPECT_FALSE(game.exists("readme.txt"));
        EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "the client did not start";
    }
    EXPECT_TRUE(server.accessLogLines().empty());
}

}  // namespace
