// Faults on the player's machine: the disk fills up (a file size limit
// between the packed and the unpacked size, or below both) while a file is
// staged or inflated, and a log that cannot be written. The installed file
// stays intact, the failure is told, and the pass goes on. An update.dat
// that cannot be read is told as such.

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "report/dated_log.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldData = "old data, installed long ago\n";
const std::string kNextData = "listed after data.bin\n";

// About 100 KB packed, 1 MB unpacked.
const std::string& newData() {
    static const std::string bytes = [] {
        std::string text = pseudoRandomBytes(96 * 1024, 21);
        while (text.size() < 1024 * 1024) {
            text += "tile " + std::to_string(text.size() % 977) + " grass\n";
        }
        return text;
    }();
    return bytes;
}

std::string bytesText(const std::string& installed, const std::string& expected) {
    return std::to_string(installed.size()) + " bytes, expected " +
           std::to_string(expected.size());
}

struct WriteLimitCase {
    const char* name;
    long long limit;  // RLIMIT_FSIZE for the whole run
    std::vector<std::string> log;
};

void PrintTo(const WriteLimitCase& limited, std::ostream* out) { *out << limited.name; }

const WriteLimitCase kWriteLimits[] = {
    // The packed bytes fit; the new file does not, and its transfer ends
    // when the first write of it fails.
    {"BetweenPackedAndUnpackedSize", 400 * 1024,
     {"Transfer failed: {SITE}data.bin - the downloaded file could not be written (HTTP 200)",
      "Invalid Post-Decompression Size:  Error updating data.bin"}},
    // Not even the stream fits.
    {"BelowPackedSize", 48 * 1024,
     {"Transfer failed: {SITE}data.bin - * (HTTP 200)",
      "Invalid Pre-Decompression Size:  Error updating data.bin",
      "Invalid Post-Decompression Size:  Error updating data.bin"}},
};

class WriteLimit : public ::testing::TestWithParam<WriteLimitCase> {};

TEST_P(WriteLimit, InstalledFileStaysIntactAndTheFailureIsTold) {
    const WriteLimitCase& limited = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    const ManifestEntry& entry = site.add("data.bin", newData());
    site.add("next.dat", kNextData);
    site.write();
    ASSERT_LT(std::stoll(entry.packed), 400 * 1024);
    ASSERT_GT(std::stoll(entry.packed), 48 * 1024);
    Installation game;
    game.put("data.bin", kOldData);

    const MeasuredRun run = runMeasured(game, server.httpsUrl(), server.caFile(), limited.limit);

    ASSERT_TRUE(endedCleanly(run));
    const std::vector<std::string> messages = game.logMessages();
    EXPECT_TRUE(matchEachInOrder(messages, withSite(limited.log, server.httpsUrl())));
    expectEchoedOnStderr(messages, run.stderrText);
    EXPECT_EQ(game.read("data.bin"), kOldData);
    EXPECT_EQ(game.read("next.dat"), kNextData);
    expectNoWorkingFilesLeft(game);

    // Room again: the next run completes the update.
    const MeasuredRun repair = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(repair));
    EXPECT_EQ(game.logMessages().size(), messages.size()) << repair.stderrText;
    const std::string data = game.read("data.bin");
    EXPECT_TRUE(data == newData()) << bytesText(data, newData());
    expectNoWorkingFilesLeft(game);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLimit, ::testing::ValuesIn(kWriteLimits),
                         [](const ::testing::TestParamInfo<WriteLimitCase>& info) {
                             return std::string(info.param.name);
                         });

// Something at the log's path keeps entries from being written. root
// ignores permission bits, so it is not a mode that stands in the way.
struct BlockedLogCase {
    const char* name;
    void (*block)(const fs::path& logPath);
    void (*check)(const fs::path& logPath);
};

void PrintTo(const BlockedLogCase& blocked, std::ostream* out) { *out << blocked.name; }

const BlockedLogCase kBlockedLogs[] = {
    {"FolderNamedLikeTheLog",
     [](const fs::path& log) { fs::create_directory(log); },
     [](const fs::path& log) {
         EXPECT_TRUE(fs::is_directory(log));
         EXPECT_TRUE(fs::is_empty(log));
     }},
    // Opens, but every write fails (ENOSPC).
    {"LogLinkedToAFullDevice",
     [](const fs::path& log) { fs::create_symlink("/dev/full", log); },
     [](const fs::path& log) {
         EXPECT_TRUE(fs::is_symlink(log));
         EXPECT_EQ(fs::read_symlink(log), "/dev/full");
     }},
    {"LogLinkedIntoAMissingFolder",
     [](const fs::path& log) { fs::create_symlink("missing-folder/entries.log", log); },
     [](const fs::path& log) {
         EXPECT_TRUE(fs::is_symlink(log));
         EXPECT_FALSE(fs::exists(log.parent_path() / "missing-folder"));
     }},
};

class UnwritableLog : public ::testing::TestWithParam<BlockedLogCase> {};

TEST_P(UnwritableLog, PassStillRunsInstallsAndTellsOnStderr) {
    const BlockedLogCase& blocked = GetParam();
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", newData());
    site.list("gone.dat", "not on the server\n");
    site.add("next.dat", kNextData);
    site.write();
    Installation game;
    game.put("data.bin", kOldData);
    // Today's log and, should the run cross midnight, tomorrow's.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> logNames = {logFileNameAt(now), logFileNameAt(now + 600)};
    for (const std::string& name : logNames) {
        blocked.block(game.folder() / name);
    }

    const MeasuredRun run = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(run));
    const std::string data = game.read("data.bin");
    EXPECT_TRUE(data == newData()) << bytesText(data, newData());
    EXPECT_EQ(game.read("next.dat"), kNextData);
    EXPECT_FALSE(game.exists("gone.dat"));
    expectNoWorkingFilesLeft(game);
    expectEchoedOnStderr(
        {"Transfer failed: " + server.httpsUrl() + "gone.dat - The requested URL returned "
                                                   "error: 404 (HTTP 404)",
         "Invalid Pre-Decompression Size:  Error updating gone.dat",
         "Invalid Post-Decompression Size:  Error updating gone.dat"},
        run.stderrText);
    for (const std::string& name : logNames) {
        blocked.check(game.folder() / name);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableLog, ::testing::ValuesIn(kBlockedLogs),
                         [](const ::testing::TestParamInfo<BlockedLogCase>& info) {
                             return std::string(info.param.name);
                         });

// update.dat cannot be written: a folder stands at its name, which the
// fetch cannot replace. That is told, no manifest is taken from it (not an
// empty one either), and nothing is installed, not even a file the game
// lacks.
TEST(UnreadableManifest, IsToldAndNothingIsInstalled) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", newData());
    site.write();
    Installation game;
    game.put("update.dat/keeps the folder", "");

    const MeasuredRun run = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(run));
    const std::vector<std::string> messages = game.logMessages();
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to open update.dat"});
    expectEchoedOnStderr(messages, run.stderrText);
    EXPECT_FALSE(game.exists("data.bin"));
    expectNoWorkingFilesLeft(game);
}

}  // namespace
