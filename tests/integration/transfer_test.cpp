// Transfers side by side, one at a time, and resumed after a cut, against a
// real nginx that speaks HTTP/2 on its TLS port (or only HTTP/1.1, to see
// how many connections and requests it gets at once).

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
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

// One published file: its path as listed in the manifest and the exact bytes the installed copy
// must match.
struct Published {
    std::string name;
    std::string bytes;
};

// Sizes from nothing to a few MiB (noise and text), in several folders.
std::vector<Published> manyFiles() {
    std::vector<Published> files;
    // Seven sizes in each of four folders give 28 files; the zero and one byte entries cover empty
    // and minimal bodies, and the larger ones span several read buffers.
    const std::size_t sizes[] = {0, 1, 4096, 65536, 300 * 1024, 1536 * 1024, 3 * 1024 * 1024};
    std::uint32_t seed = 1;
    for (const char* folder : {"", "maps/", "maps/deep/er/", "sounds/"}) {
        for (const std::size_t size : sizes) {
            // Even seeds give noise from the generator and odd seeds a run of one letter, so seed
            // 1 gives 'b' repeated and seed 3 gives 'd'; names run f1.dat to f28.dat across the
            // folders.
            std::string bytes = seed % 2 == 0 ? pseudoRandomBytes(size, seed)
                                              : std::string(size, static_cast<char>('a' + seed % 26));
            files.push_back({std::string(folder) + "f" + std::to_string(seed) + ".dat",
                             std::move(bytes)});
            ++seed;
        }
    }
    return files;
}

TEST(Concurrency, FilesOfManySizesInstallByteForByteOverOneMultiplexedConnection) {
    NginxServer server;
    UpdateDirectory site(server.root());
    const std::vector<Published> files = manyFiles();
    for (const Published& file : files) {
        site.add(file.name, file.bytes);
    }
    site.write();
    Installation game;

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty());
    for (const Published& file : files) {
        ASSERT_TRUE(game.exists(file.name)) << file.name;
        EXPECT_TRUE(game.read(file.name) == file.bytes) << file.name << " differs";
    }
    const std::vector<AccessLogEntry> requests = server.accessLog();
    // One request per published file plus one for the manifest, so 28 files give 29 log lines; a
    // repeated or retried fetch would break the count.
    ASSERT_EQ(requests.size(), files.size() + 1);
    for (const AccessLogEntry& request : requests) {
        // Every request on HTTP/2 shows the transfers shared the one multiplexed connection rather
        // than falling back to HTTP/1.1.
        EXPECT_EQ(request.protocol, "HTTP/2.0") << request.path;
        EXPECT_EQ(request.status, 200) << request.path;
    }
}

TEST(Concurrency, OneTransferAtATimeAsksInManifestOrder) {
    NginxServer server;
    UpdateDirectory site(server.root());
    const std::vector<Published> files = manyFiles();
    // The manifest is fetched first, then each file in the order it was added to the site.
    std::vector<std::string> expected = {"/update.dat"};
    for (const Published& file : files) {
        site.add(file.name, file.bytes);
        expected.push_back("/" + file.name);
    }
    site.write();
    Installation game;
    // The serial build fetches one file at a time, so the access log order must equal the manifest
    // order exactly.
    game.useProgram(QUORVEL_SERIAL_UPDATER_PROGRAM);

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_EQ(server.awaitAccessLogLines(expected.size()), expected);
}

// Requests slow enough (32 KiB at 32 KiB/s) to be in flight together.
// nginx's limit_conn, as a dry run, counts the requests it serves at one
// moment: beyond 8 it logs REJECTED_DRY_RUN and still serves them.
NginxOptions countingInFlight(bool http2) {
    NginxOptions options;
    options.http2 = http2;
    options.limitRate = "32k";
    // Keying the zone on the server name makes every request share a single counter, so the limit
    // counts requests in flight across all connections.
    options.extraHttp = {"limit_conn_zone $server_name zone=inflight:1m;"};
    options.extraLocations = {"limit_conn inflight 8;", "limit_conn_dry_run on;"};
    return options;
}

struct InFlightRun {
    std::vector<AccessLogEntry> requests;
    // Distinct connection ids seen in the log; their count shows how many connections the program
    // opened.
    std::set<long long> connections;
    // Set once any request was logged past the limit of 8, meaning at least nine were in flight
    // together.
    bool moreThanEight = false;
};

// Publishes count files, runs the program once, and checks each file.
InFlightRun fetchSlowFiles(bool http2, int count) {
    NginxServer server(countingInFlight(http2));
    UpdateDirectory site(server.root());
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({"slow/f" + std::to_string(i) + ".dat",
                         pseudoRandomBytes(32 * 1024, static_cast<std::uint32_t>(100 + 2 * i))});
        site.add(files.back().name, files.back().bytes);
    }
    site.write();
    Installation game;
    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());
    EXPECT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty());
    for (const Published& file : files) {
        EXPECT_TRUE(game.exists(file.name) && game.read(file.name) == file.bytes) << file.name;
    }
    InFlightRun result;
    // Waits for the manifest line plus one line per file before reading the log.
    result.requests = server.awaitAccessLog(files.size() + 1);
    EXPECT_EQ(result.requests.size(), files.size() + 1);
    for (const AccessLogEntry& request : result.requests) {
        EXPECT_EQ(request.status, 200) << request.path;
        EXPECT_EQ(request.protocol, http2 ? "HTTP/2.0" : "HTTP/1.1") << request.path;
        result.connections.insert(request.connection);
        result.moreThanEight = result.moreThanEight || request.limitConnStatus == "REJECTED_DRY_RUN";
    }
    return result;
}

TEST(Concurrency, AServerWithoutHttp2SeesAtMostEightConnectionsAndEightRequestsAtOnce) {
    const InFlightRun run = fetchSlowFiles(false, 24);
    EXPECT_GT(run.connections.size(), 1u) << "the files did not come side by side";
    // At most eight connections, and with no dry-run rejection no more than eight requests were
    // served at once either.
    EXPECT_LE(run.connections.size(), 8u);
    EXPECT_FALSE(run.moreThanEight);
}

TEST(Concurrency, OverHttp2MoreThanEightTransfersRunAtOnceOnOneConnection) {
    const InFlightRun run = fetchSlowFiles(true, 24);
    EXPECT_EQ(run.connections.size(), 1u);
    EXPECT_TRUE(run.moreThanEight) << "never more than 8 requests in flight";
    long long most = 0;
    for (const AccessLogEntry& request : run.requests) {
        // connectionRequests counts the requests served on a connection so far, so its largest
        // value equals the total only when all 25 requests (manifest plus 24 files) went over one
        // connection.
        most = std::max(most, request.connectionRequests);
    }
    EXPECT_EQ(most, static_cast<long long>(run.requests.size()));
}

// 6 MiB, so the kill threshold of a third is 2 MiB of staged packed bytes.
constexpr std::size_t kBigSize = 6 * 1024 * 1024;

// Noise: packed as large as unpacked. (The generator's seeds 2n and 2n+1
// give the same bytes.)
const std::string kOldBig = pseudoRandomBytes(kBigSize, 21);
// Seeds 21, 23 and 25 fall in different generator pairs, so the old, new and newer contents all
// differ.
const std::string kNewBig = pseudoRandomBytes(kBigSize, 23);
const std::string kNewerBig = pseudoRandomBytes(kBigSize, 25);

// Sums the sizes of the staged .z files; a missing staging folder yields 0, and a file that
// vanishes between listing and sizing counts as 0.
std::uintmax_t stagedPackedBytes(const Installation& game) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.folder() / ".quorvel", error)) {
        if (item.path().extension() == ".z") {
            std::error_code sizeError;
            const std::uintmax_t size = fs::file_size(item.path(), sizeError);
            total += sizeError ? 0 : size;
        }
    }
    return total;
}

// Runs the program against a slow server and kills it once about a third
// of big.pak's packed bytes are staged.
void killDuringTheTransfer(Installation& game, const fs::path& served) {
    NginxOptions slow;
    slow.root = served;
    // At 1 MiB/s the 6 MiB file takes about six seconds, so polling every 20 ms catches the
    // one-third mark well before the end.
    slow.limitRate = "1m";
    NginxServer server(slow);
    const auto updater = game.start(server.httpsUrl(), server.caFile());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Stops polling at the threshold, when the program exits, or after 60 seconds, whichever comes
    // first.
    while (stagedPackedBytes(game) < kBigSize / 3 && updater->running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // If the program had already finished, the kill would test nothing about resuming.
    ASSERT_TRUE(updater->running()) << "the program ended first:\n" << updater->stderrText();
    updater->sendSignal(SIGKILL);
    updater->waitOrKill(30s);
    // A kill mid-transfer must leave the installed file as it was, since only staged bytes were
    // written.
    ASSERT_TRUE(game.read("big.pak") == kOldBig) << "the installed file changed";
}

struct ResumeCase {
    const char* name;
    bool serverIgnoresRange;
    bool entryChanges;  // a new release between the two runs
};

// Lets gtest print each case by its name instead of its raw bytes.
void PrintTo(const ResumeCase& resume, std::ostream* out) { *out << resume.name; }

class Resume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(Resume, TheNextRunContinuesOnlyWhereItMayAndTheFileEndsByteForByte) {
    const ResumeCase& resume = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    site.add("big.pak", kNewBig);
    site.write();
    Installation game;
    game.put("big.pak", kOldBig);

    killDuringTheTransfer(game, served.path());
    // Taken after the kill, this is the offset the next run is expected to resume from.
    const std::uintmax_t staged = stagedPackedBytes(game);
    ASSERT_GE(staged, kBigSize / 3);

    std::string expected = kNewBig;
    // A new release changes the entry, so the staged bytes belong to other content and must not be
    // resumed.
    if (resume.entryChanges) {
        expected = kNewerBig;
        site.change("big.pak", expected);
        site.write();
    }
    NginxOptions fast;
    fast.root = served.path();
    // With range ignored, the server answers a Range request with 200 and the whole body.
    fast.ignoreRange = resume.serverIgnoresRange;
    NginxServer server(fast);
    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty());
    EXPECT_TRUE(game.read("big.pak") == expected) << "big.pak is not the new file";
    EXPECT_EQ(game.files(), (std::vector<std::string>{"big.pak", "update.dat"}));

    // Waits for up to three lines (manifest, chunk index, big.pak) before reading the full log.
    server.awaitAccessLogLines(3);
    std::vector<AccessLogEntry> requests = server.accessLog();
    // The old big.pak is installed: the chunk index is asked for first (none here).
    ASSERT_GE(requests.size(), 2u);
    // The index request is optional; dropping its 404 leaves exactly the manifest and big.pak to
    // check.
    if (requests[1].path == "/update.idx") {
        EXPECT_EQ(requests[1].status, 404);
        requests.erase(requests.begin() + 1);
    }
    ASSERT_EQ(requests.size(), 2u);
    const AccessLogEntry& big = requests[1];
    EXPECT_EQ(big.path, "/big.pak");
    // The served file is noise, so its packed size is close to kBigSize and serves as the full
    // body length.
    const auto packed = static_cast<long long>(fs::file_size(served.path() / "big.pak"));
    if (resume.entryChanges) {
        EXPECT_EQ(big.range, "") << "bytes of another release were resumed";
        EXPECT_EQ(big.bodyBytes, packed);
    } else if (resume.serverIgnoresRange) {
        EXPECT_EQ(big.range, "bytes=" + std::to_string(staged) + "-");
        EXPECT_EQ(big.status, 200);
        EXPECT_EQ(big.bodyBytes, packed);
    } else {
        EXPECT_EQ(big.range, "bytes=" + std::to_string(staged) + "-");
        EXPECT_EQ(big.status, 206);
        // The 206 body holds only the rest; for example, with about 2.2 MB staged out of about 6.3
        // MB packed, roughly 4.1 MB is sent.
        EXPECT_EQ(big.bodyBytes, packed - static_cast<long long>(staged));
    }
}

// Three cases: a range answered, a range ignored, and an entry changed between runs; the lambda
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, Resume,
                         ::testing::Values(ResumeCase{"RangeAnswered", false, false},
                                           ResumeCase{"RangeIgnored", true, false},
                                           ResumeCase{"EntryChanged", false, true}),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
