// Stale files rebuilt from binary deltas of their installed copies, against
// a real nginx serving update.delta and the delta files: how few bytes a
// patch then costs, bases that are not the installed copy (refused before
// anything is fetched), deltas that lie or are cut short (refused after,
// nothing wrong installed), releases further back than the deltas reach, a
// server that answers the delta's range with the whole delta file, and a
// pass killed while its delta arrives.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "install/staging_area.h"
#include "support/chunk_store.h"
#include "support/delta_store.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kFileSize = 1024 * 1024;

// A program image: tables of text between stretches of noise (code that
// compresses little), so a delta has both kinds to find again.
std::string programImage(std::uint32_t seed) {
    std::string image;
    std::uint32_t state = seed;
    while (image.size() < kFileSize) {
        state = state * 1103515245u + 12345u;
        if (state % 3 == 0) {
            image += pseudoRandomBytes(8 * 1024 + state % (24 * 1024), state | 1u);
        } else {
            for (int row = 0; row < 200; ++row) {
                image += "symbol_" + std::to_string((state >> 8) % 100000 + row) + " = 0x" +
                         std::to_string(row * 7919u + state % 977) + ";\n";
            }
        }
    }
    image.resize(kFileSize);
    return image;
}

// The next release of an image: a few small edits here and there, as a
// rebuilt program has.
std::string nextRelease(std::string image, std::uint32_t seed) {
    for (std::uint32_t edit = 0; edit < 4; ++edit) {
        const std::size_t at = (seed * 7777u + edit * 250000u) % (image.size() - 4096);
        image.replace(at, 1024, pseudoRandomBytes(1024, seed * 16 + edit * 2 + 1));
    }
    return image;
}

// Four releases of one file; the directory publishes the last with deltas
// from the two before it (K = 2), newest first.
struct Releases {
    std::vector<std::string> versions;

    Releases() {
        versions.push_back(programImage(3));
        for (std::uint32_t release = 1; release < 4; ++release) {
            versions.push_back(nextRelease(versions.back(), release * 2 + 1));
        }
    }
    const std::string& published() const { return versions[3]; }
    std::vector<std::string> bases() const { return {versions[2], versions[1]}; }
};

const Releases& releases() {
    static const Releases made;
    return made;
}

enum class Way { Delta, Chunks, Whole };

// One patch: what is installed, what the directory does wrong, and how the
// file must then arrive and what the log says.
struct DeltaCase {
    const char* name;
    std::string (*installed)();
    void (*damage)(UpdateDirectory& site, DeltaStore& store);
    Way way;
    std::vector<std::string> log;
    bool chunked = false;       // the directory lists chunks too
    bool deltaFetched = false;  // a delta is asked for, used or not
};

const char* const kWholeAfterBadDelta = "Delta for a.bin not used: *; fetching it whole";

// A valid frame from the right base that makes other bytes, in place of
// the delta file; listed at its length, and with its SHA-256 when the
// index lies too.
void swapInAFrameOfOtherBytes(DeltaStore& store, bool listItsHash) {
    std::string other = releases().published();
    other[10] ^= 0x40;
    const std::string lie = deltaOf(releases().versions[2], other);
    store.putDeltaBytes("a.bin", lie);
    DeltaFile& file = store.index().files["a.bin"];
    file.deltas.resize(1);
    file.deltas[0].length = lie.size();
    if (listItsHash) {
        file.deltas[0].sha256 = sha256Text(lie);
    }
}

void swapInAListedFrameOfOtherBytes(UpdateDirectory&, DeltaStore& store) { swapInAFrameOfOtherBytes(store, true); }
void swapInAnUnlistedFrame(UpdateDirectory&, DeltaStore& store) { swapInAFrameOfOtherBytes(store, false); }

const DeltaCase kDeltaCases[] = {
    {"OneReleaseBehind", [] { return releases().versions[2]; }, nullptr, Way::Delta, {}, false, true},
    // The delta is fewer bytes than the chunks the installed copy lacks.
    {"OneReleaseBehindWithChunks", [] { return releases().versions[2]; }, nullptr, Way::Delta, {}, true, true},
    // K releases behind: the delta from the oldest base kept, the second
    // slice of the delta file.
    {"TwoReleasesBehind", [] { return releases().versions[1]; }, nullptr, Way::Delta, {}, false, true},
    {"ThreeReleasesBehind", [] { return releases().versions[0]; }, nullptr, Way::Whole,
     {"Delta not used for 1 file: the installed copy is none of its bases; fetching it whole"}},
    {"ThreeReleasesBehindWithChunks", [] { return releases().versions[0]; }, nullptr, Way::Chunks,
     {"Delta not used for 1 file: the installed copy is none of its bases; fetching it by chunks"}, true},
    // Same length as a base, one byte apart: its CRC differs.
    {"InstalledCopyDamaged",
     [] {
         std::string damaged = releases().versions[2];
         damaged[kFileSize / 2] ^= 0x01;
         return damaged;
     },
     nullptr, Way::Chunks,
     {"Delta not used for 1 file: the installed copy is none of its bases; fetching it by chunks"}, true},
    // Length and CRC of a base, another SHA-256: only the hash tells.
    {"BaseListedWithAnotherHash", [] { return releases().versions[2]; },
     [](UpdateDirectory&, DeltaStore& store) {
         std::string& hash = store.index().files["a.bin"].deltas[0].base.sha256;
         hash[0] = hash[0] == '0' ? '1' : '0';
     },
     Way::Whole, {"Delta not used for 1 file: the installed copy is none of its bases; fetching it whole"}},
    {"IndexForAnotherVersion", [] { return releases().versions[2]; },
     [](UpdateDirectory&, DeltaStore& store) { store.index().files["a.bin"].target.crc ^= 1; }, Way::Whole,
     {"Delta not used for 1 file: the delta index lists another version of it; fetching it whole"}},
    // Bytes other than the index lists: refused before they are decoded.
    {"DeltaOfOtherBytesThanListed", [] { return releases().versions[2]; }, swapInAnUnlistedFrame, Way::Whole,
     {"Delta for a.bin not used: its bytes are not those the delta index lists; fetching it whole"}, false, true},
    // The index lies with it (an unsigned directory): zstd's own checksum
    // passes, the entry's checks do not.
    {"LyingDeltaOfTheRightSize", [] { return releases().versions[2]; }, swapInAListedFrameOfOtherBytes, Way::Whole,
     {"Delta for a.bin not used: the rebuilt file failed its checks; fetching it whole"}, false, true},
    // The chunk plan waited for the delta, and is taken up after it.
    {"LyingDeltaWithChunks", [] { return releases().versions[2]; }, swapInAListedFrameOfOtherBytes, Way::Chunks,
     {"Delta for a.bin not used: the rebuilt file failed its checks; fetching it by chunks"}, true, true},
    // The delta file cut in the middle of its first frame: the range is
    // answered for fewer bytes.
    {"TruncatedDeltaFile", [] { return releases().versions[2]; },
     [](UpdateDirectory&, DeltaStore& store) {
         const std::string bytes = store.deltaBytes("a.bin");
         store.putDeltaBytes("a.bin", bytes.substr(0, store.index().files["a.bin"].deltas[0].length / 2));
     },
     Way::Whole, {kWholeAfterBadDelta}, false, true},
    // Cut, and listed at its cut length: fetched, then refused as no whole frame.
    {"TruncatedDeltaListed", [] { return releases().versions[2]; },
     [](UpdateDirectory&, DeltaStore& store) {
         DeltaFile& file = store.index().files["a.bin"];
         file.deltas.resize(1);
         file.deltas[0].length /= 2;
         store.putDeltaBytes("a.bin", store.deltaBytes("a.bin").substr(0, file.deltas[0].length));
     },
     Way::Whole, {kWholeAfterBadDelta}, false, true},
    {"DeltaFileMissing", [] { return releases().versions[2]; },
     [](UpdateDirectory& site, DeltaStore& store) { site.removeFile(deltaFilePath(store.index().files["a.bin"])); },
     Way::Whole, {"Delta for a.bin not used: * (HTTP 404); fetching it whole"}, false, true},
};

void PrintTo(const DeltaCase& deltaCase, std::ostream* out) { *out << deltaCase.name; }

// Body bytes of the requests for files, chunks and deltas (not the small
// files beside update.dat).
std::uint64_t contentBytes(const std::vector<AccessLogEntry>& log) {
    std::uint64_t total = 0;
    for (const AccessLogEntry& entry : log) {
        if (entry.path != "/update.dat" && entry.path != "/update.idx" && entry.path != "/update.delta") {
            total += static_cast<std::uint64_t>(entry.bodyBytes);
        }
    }
    return total;
}

bool isDeltaRequest(const AccessLogEntry& entry) { return entry.path.rfind("/update.deltas/", 0) == 0; }

std::size_t countOf(const std::vector<AccessLogEntry>& log, bool (*matches)(const AccessLogEntry&)) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), matches));
}

// The directory of the published release: a.bin with its deltas (and its
// chunks when asked for), b.cfg current beside it.
void publish(UpdateDirectory& site, DeltaStore& store, bool chunked) {
    site.add("a.bin", releases().published());
    site.add("b.cfg", "detail = high\n");
    if (chunked) {
        ChunkStore chunks(site);
        chunks.add("a.bin", releases().published());
        chunks.write();
    }
    store.add("a.bin", releases().bases(), releases().published());
}

class DeltaPatch : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaPatch, InstallsTheReleaseTheCheapestWayThatVerifies) {
    const DeltaCase& deltaCase = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    DeltaStore store(site);
    publish(site, store, deltaCase.chunked);
    if (deltaCase.damage != nullptr) {
        deltaCase.damage(site, store);
    }
    site.write();
    store.write();
    Installation game;
    game.put("a.bin", deltaCase.installed());
    game.put("b.cfg", "detail = high\n");

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), deltaCase.log));

    EXPECT_TRUE(game.read("a.bin") == releases().published()) << "a.bin is not the published file";
    std::vector<std::string> left = game.logFiles();
    left.insert(left.end(), {"a.bin", "b.cfg", "update.dat"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(game.files(), left);
    server.awaitAccessLogLines(3);
    const std::vector<AccessLogEntry> log = server.accessLog();
    const auto whole = [](const AccessLogEntry& entry) { return entry.path == "/a.bin" && entry.range.empty(); };
    const auto ranged = [](const AccessLogEntry& entry) { return entry.path == "/a.bin" && !entry.range.empty(); };
    EXPECT_EQ(countOf(log, whole), deltaCase.way == Way::Whole ? 1u : 0u) << ::testing::PrintToString(pathsOf(log));
    EXPECT_EQ(countOf(log, ranged) > 0, deltaCase.way == Way::Chunks) << ::testing::PrintToString(pathsOf(log));
    EXPECT_EQ(countOf(log, isDeltaRequest) > 0, deltaCase.deltaFetched) << ::testing::PrintToString(pathsOf(log));
    for (const AccessLogEntry& entry : log) {
        if (isDeltaRequest(entry) && deltaCase.way == Way::Delta) {
            EXPECT_EQ(entry.status, 206);
            EXPECT_EQ(entry.range.find(','), std::string::npos) << "one single range per delta";
        }
    }
    if (deltaCase.way == Way::Delta) {
        const std::uint64_t fetched = contentBytes(log);
        const std::uint64_t packed = std::stoull(site.entry("a.bin").packed);
        std::cout << "[ FETCHED  ] " << fetched << " bytes by delta; the packed file is " << packed << "\n";
        EXPECT_LT(fetched, packed / 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaPatch, ::testing::ValuesIn(kDeltaCases),
                         [](const ::testing::TestParamInfo<DeltaCase>& info) {
                             return std::string(info.param.name);
                         });

// A server (or cache) that answers the delta's range with the whole delta
// file: the listed slice is taken from it (here the second delta, so the
// first is passed over), and the file is rebuilt from that.
TEST(DeltaRanges, AServerThatIgnoresRangesHasTheSliceTakenFromItsAnswer) {
    TempDir served;
    UpdateDirectory site(served.path());
    DeltaStore store(site);
    publish(site, store, false);
    site.write();
    store.write();
    NginxOptions options;
    options.root = served.path();
    options.ignoreRange = true;
    NginxServer server(options);
    Installation game;
    game.put("a.bin", releases().versions[1]);
    game.put("b.cfg", "detail = high\n");

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
    EXPECT_TRUE(game.read("a.bin") == releases().published());
    const std::vector<AccessLogEntry> log = server.accessLog();
    EXPECT_EQ(countOf(log, [](const AccessLogEntry& entry) { return entry.path == "/a.bin"; }), 0u);
    EXPECT_EQ(countOf(log, [](const AccessLogEntry& entry) { return isDeltaRequest(entry) && entry.status == 200; }),
              1u)
        << ::testing::PrintToString(pathsOf(log));
}


// Killed while the delta arrives: the installed copy is untouched, and the
// next run asks only for the delta bytes not yet staged, then rebuilds the
// file whole from them.
TEST(DeltaResume, KilledWhileTheDeltaArrivesTheNextRunFetchesOnlyTheRest) {
    // A release with a large new region: a delta of some 200 KB, a few
    // seconds at the slow server's rate.
    const std::string before = releases().versions[2];
    std::string after = releases().published();
    after.replace(kFileSize / 3, 200 * 1024, pseudoRandomBytes(200 * 1024, 4099));
    TempDir served;
    UpdateDirectory site(served.path());
    DeltaStore store(site);
    site.add("a.bin", after);
    store.add("a.bin", {before}, after);
    site.write();
    store.write();
    const std::uint64_t deltaLength = store.index().files["a.bin"].deltas[0].length;
    NginxOptions slowOptions;
    slowOptions.root = served.path();
    slowOptions.limitRate = "48k";
    NginxServer slow(slowOptions);
    NginxServer fast([&] {
        NginxOptions options;
        options.root = served.path();
        return options;
    }());

    Installation game;
    game.put("a.bin", before);
    const auto updater = game.start(slow.httpsUrl(), slow.caFile());
    const auto started = std::chrono::steady_clock::now();
    bool stopped = false;
    while (updater->running() && std::chrono::steady_clock::now() - started < kRunBound) {
        if (game.largestFileMatching(".quorvel/*.delta") >= 64 * 1024) {
            stopped = updater->sendSignal(SIGKILL);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    updater->waitOrKill(30s);
    ASSERT_TRUE(stopped) << "the delta never arrived in part";
    EXPECT_TRUE(game.read("a.bin") == before) << "neither old nor new";
    const std::uintmax_t staged = game.largestFileMatching(".quorvel/*.delta");
    ASSERT_LT(staged, deltaLength);

    const UpdaterRun next = game.run(fast.httpsUrl(), fast.caFile());

    ASSERT_TRUE(next.status.exitedWith(0)) << next.status << "\n" << next.stderrText;
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
    EXPECT_TRUE(game.read("a.bin") == after);
    EXPECT_EQ(game.files(), (std::vector<std::string>{"a.bin", "update.dat"}));
    const std::vector<AccessLogEntry> rerun = fast.accessLog();
    std::size_t deltaRequests = 0;
    for (const AccessLogEntry& entry : rerun) {
        EXPECT_NE(entry.path, "/a.bin") << "fetched whole";
        if (isDeltaRequest(entry)) {
            ++deltaRequests;
            EXPECT_EQ(entry.status, 206);
            EXPECT_GE(rangeStart(entry.range), staged) << entry.range << " asks again for staged bytes";
            EXPECT_LE(static_cast<std::uint64_t>(entry.bodyBytes), deltaLength - staged);
        }
    }
    EXPECT_EQ(deltaRequests, 1u);
    std::cout << "[ RESUMED  ] " << staged << " of " << deltaLength << " delta bytes staged before the kill\n";
}

// Killed after the delta arrived, while the new file was being rebuilt: the
// staged delta is whole, the new file half written. The next run asks the
// server for nothing but the small files (here the delta file is gone) and
// rebuilds the new file whole before it installs it.
TEST(DeltaResume, KilledWhileRebuildingTheNextRunRebuildsFromTheStagedDelta) {
    NginxServer server;
    UpdateDirectory site(server.root());
    DeltaStore store(site);
    publish(site, store, false);
    site.write();
    store.write();
    const DeltaFile listed = store.index().files["a.bin"];
    const std::string staged = store.deltaBytes("a.bin").substr(0, listed.deltas[0].length);
    site.removeFile(deltaFilePath(listed));
    Installation game;
    game.put("a.bin", releases().versions[2]);
    game.put("b.cfg", "detail = high\n");
    const ManifestEntry& entry = site.entry("a.bin");
    const StagingArea staging((game.folder() / ".quorvel").string());
    const auto packed = static_cast<std::uint32_t>(std::stoul(entry.packed));
    const std::uint32_t crc = listed.target.crc;
    game.put(fs::relative(staging.deltaPathFor("a.bin", packed, crc, listed.deltas[0].base.crc, 0), game.folder())
                 .string(),
             staged);
    const std::string halfRebuilt = releases().published().substr(0, kFileSize / 2) + std::string(kFileSize / 2, '?');
    game.put(fs::relative(staging.filesFor("a.bin", packed, crc).outputPath, game.folder()).string(), halfRebuilt);

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_TRUE(game.logMessages().empty()) << ::testing::PrintToString(game.logMessages());
    EXPECT_TRUE(game.read("a.bin") == releases().published());
    EXPECT_EQ(game.files(), (std::vector<std::string>{"a.bin", "b.cfg", "update.dat"}));
    const std::vector<AccessLogEntry> log = server.accessLog();
    EXPECT_EQ(countOf(log, [](const AccessLogEntry& logged) { return logged.path == "/a.bin" || isDeltaRequest(logged); }),
              0u)
        << ::testing::PrintToString(pathsOf(log));
}

}  // namespace
