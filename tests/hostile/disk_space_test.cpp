// A game folder on a small disk (a tmpfs mounted over it for the test): a
// release that does not fit is told before anything is fetched, and a disk
// that fills up while a file is staged keeps every installed file old or
// new, leaves no partial staging, and the next run with room completes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "format/working_files.h"
#include "hostile_support.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldBig = "old big file\n";
const std::string kOldSmall = "old small file\n";
const std::string kNewSmall = "new small file, a little longer\n";

// A tmpfs of sizeKiB over folder for the test's lifetime, unmounted by it.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, int sizeKiB) : folder_(folder) {
        const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0755";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Said when the test is skipped: a tmpfs is mounted by root (or with
    // CAP_SYS_ADMIN) only, so an ordinary user's run cannot test this.
    std::string whyNot() const {
        return std::string("cannot mount a tmpfs over the game folder (") + std::strerror(error_) +
               (::geteuid() == 0 ? "); the container lacks CAP_SYS_ADMIN" : "); run as root to test a full disk");
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// Fills the disk holding path until a write fails; the file stays.
void fillDisk(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    std::fclose(file);
}

std::vector<std::string> stagedFiles(const Installation& game) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.folder() / ".quorvel", error)) {
        const std::string name = item.path().filename().string();
        if (name != workingFiles::kInstallStateName && name != workingFiles::kJournalName &&
            name != workingFiles::kFolderLockName) {
            names.push_back(name);
        }
    }
    return names;
}

TEST(SmallDisk, AReleaseThatDoesNotFitIsToldAndNothingIsFetched) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("big.bin", pseudoRandomBytes(3 * 1024 * 1024, 5));
    site.add("small.dat", kNewSmall);
    site.write();
    Installation game;
    const SmallDisk disk(game.folder(), 2048);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    game.put("big.bin", kOldBig);
    game.put("small.dat", kOldSmall);
    game.installClientStub();

    const MeasuredRun run = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(run));
    // 3 MiB unpacked and as much packed kept for resume, on 2 MiB.
    const std::vector<std::string> messages = game.logMessages();
    EXPECT_EQ(messages, std::vector<std::string>{"Not enough disk space: 7 MB needed, 2 MB free"});
    expectEchoedOnStderr(messages, run.stderrText);
    // The status line, which the console prints as a line of its own.
    EXPECT_NE(run.stderrText.find("\nNot enough disk space: 7 MB needed, 2 MB free\n"),
              std::string::npos)
        << run.stderrText;
    EXPECT_EQ(server.awaitAccessLogLines(1), std::vector<std::string>{"/update.dat"});
    EXPECT_EQ(game.read("big.bin"), kOldBig);
    EXPECT_EQ(game.read("small.dat"), kOldSmall);
    EXPECT_TRUE(stagedFiles(game).empty());
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
}

TEST(SmallDisk, FilledWhileStagingKeepsEveryFileOldOrNewAndTheNextRunCompletes) {
    NginxOptions options;
    options.limitRate = "256k";  // seconds of staging to fill the disk in
    NginxServer server(options);
    UpdateDirectory site(server.root());
    const std::string newBig = pseudoRandomBytes(1536 * 1024, 9);
    site.add("big.bin", newBig);
    site.add("small.dat", kNewSmall);
    site.write();
    Installation game;
    const SmallDisk disk(game.folder(), 8192);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    game.put("big.bin", kOldBig);
    game.put("small.dat", kOldSmall);
    const fs::path filler = game.folder() / "filler";

    const auto updater = startMeasured(game, server.httpsUrl(), server.caFile());
    // Staging under way: then the rest of the disk is taken.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& name : stagedFiles(game)) {
                std::error_code error;
                if (fs::file_size(game.folder() / ".quorvel" / name, error) > 64 * 1024) {
                    return true;
                }
            }
            return false;
        },
        60s));
    fillDisk(filler);
    const MeasuredRun run = finishMeasured(game, *updater);

    ASSERT_TRUE(endedCleanly(run));
    EXPECT_EQ(game.read("big.bin"), kOldBig);
    const std::string small = game.read("small.dat");
    EXPECT_TRUE(small == kOldSmall || small == kNewSmall) << small;
    EXPECT_TRUE(stagedFiles(game).empty()) << ::testing::PrintToString(stagedFiles(game));
    const std::vector<std::string> messages = game.logMessages();
    ASSERT_FALSE(messages.empty()) << run.stderrText;
    EXPECT_TRUE(matchesWildcard(
        messages.front(),
        "Transfer failed: " + server.httpsUrl() + "big.bin - * (HTTP 200)"))
        << messages.front();
    expectEchoedOnStderr(messages, run.stderrText);

    // Room again: the next run installs what is still stale.
    fs::remove(filler);
    const MeasuredRun repair = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(repair));
    EXPECT_EQ(game.logMessages().size(), messages.size()) << repair.stderrText;
    EXPECT_TRUE(game.read("big.bin") == newBig);
    EXPECT_EQ(game.read("small.dat"), kNewSmall);
    EXPECT_TRUE(stagedFiles(game).empty());
}

}  // namespace
