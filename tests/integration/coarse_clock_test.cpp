// The journal's trust on a file system whose clock ticks once a second (ext4
// made with 128-byte inodes, loop-mounted: root only, skipped otherwise): a
// file changed in the second it was read, or installed and changed in that
// second, keeps every identity field, and is still read on the next start;
// a file left alone for a tick is trusted.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_identity.h"
#include "base/stdio_file.h"
#include "install/install_batch.h"
#include "pass/verified_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/trust_steps.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// An ext4 image with one-second timestamps, mounted for the test's life.
class SecondClockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "loop-mounting an ext4 image with one-second timestamps needs root";
        }
        const fs::path image = dir_ / "seconds.img";
        fs::resize_file(writeEmpty(image), 32 * 1024 * 1024);
        fs::create_directories(dir_ / "mnt");
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"mkfs.ext4", "-q", "-F", "-I", "128", image.string()},
              std::vector<std::string>{"mount", "-o", "loop", image.string(), (dir_ / "mnt").string()}}) {
            ChildOptions options;
            options.arguments = command;
            const ChildResult run = runChild(options, 60s);
            if (!run.status.exitedWith(0)) {
                GTEST_SKIP() << command[0] << " failed, so there is no one-second file system to test on: "
                             << run.stderrText;
            }
        }
        mounted_ = true;
        // The staging folder, as the pass has made it before any check.
        fs::create_directories(dir_ / "mnt/game/.quorvel");
        inside_.emplace(dir_ / "mnt/game");
    }

    void TearDown() override {
        inside_.reset();
        if (mounted_) {
            ChildOptions options;
            options.arguments = {"umount", (dir_ / "mnt").string()};
            EXPECT_TRUE(runChild(options, 60s).status.exitedWith(0));
        }
    }

    static fs::path writeEmpty(const fs::path& path) {
        writeFileBytes(path, "");
        return path;
    }

    TempDir dir_;
    bool mounted_ = false;
    std::optional<ScopedWorkingDirectory> inside_;
};

std::optional<FileIdentity> identityOf(const std::string& path) {
    const FileHandle file(openFile(path, "rb"));
    return identityOfOpenFile(file.get());
}

// Just after the clock's second turned, so what follows fits in one tick.
void waitForAFreshSecond() {
    const auto next = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now());
    std::this_thread::sleep_until(next + 20ms);
}

VerifiedFilesSettings passAt(std::int64_t now) {
    VerifiedFilesSettings settings;
    settings.now = now;
    return settings;
}

const std::string& contents() {
    static const std::string bytes = pseudoRandomBytes(256 * 1024, 31);
    return bytes;
}

// A change in the same second keeps size, times and file: the identity
// cannot tell. False when the second turned in between (try again).
bool changedUnseen(const std::string& path) {
    const std::optional<FileIdentity> before = identityOf(path);
    flipOneByteInPlace(path);
    return before && identityOf(path) == before;
}

constexpr int kAttempts = 5;

// In a fresh second, verified puts a.dat in place and through a pass's
// checks; a change in that second follows. The journal is written a second
// later, as at the end of a long pass, and the next start must read a.dat
// again. Tried again when the second turned in between.
void expectReadAgainAfterAnUnseenChange(const std::function<void(VerifiedFiles&)>& verified) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        waitForAFreshSecond();
        VerifiedFiles first(passAt(1000), nullptr);
        verified(first);
        if (!changedUnseen("a.dat")) {
            continue;
        }
        std::this_thread::sleep_for(1100ms);
        first.finishPass(ListedNames{});
        VerifiedFiles next(passAt(2000), nullptr);
        EXPECT_FALSE(next.isCurrent(entryFor("a.dat", contents(), false)))
            << "the journal vouched for a file changed after it was verified";
        return;
    }
    FAIL() << "no attempt kept the change within one second";
}

TEST_F(SecondClockFolder, AFileChangedInTheSecondItWasReadIsReadAgain) {
    expectReadAgainAfterAnUnseenChange([](VerifiedFiles& checks) {
        writeFileBytes("a.dat", contents());
        ASSERT_TRUE(checks.isCurrent(entryFor("a.dat", contents(), false)));
    });
}

TEST_F(SecondClockFolder, AFileChangedInTheSecondItWasInstalledIsReadAgain) {
    expectReadAgainAfterAnUnseenChange([](VerifiedFiles& checks) {
        InstallBatch batch(&checks);
        batch.add(stagedFile("a.dat", contents(), false));
        ASSERT_EQ(batch.install().at(0).result, ReplaceResult::Replaced);
    });
}

TEST_F(SecondClockFolder, AFileLeftAloneForATickIsTrustedWithoutAReading) {
    writeFileBytes("a.dat", contents());
    waitForAFreshSecond();
    {
        VerifiedFiles first(passAt(1000), nullptr);
        ASSERT_TRUE(first.isCurrent(entryFor("a.dat", contents(), false)));
        first.finishPass(ListedNames{});
    }
    VerifiedFiles next(passAt(2000), nullptr);
    EXPECT_TRUE(next.isCurrent(entryFor("a.dat", contents(), false)));
    next.finishPass(ListedNames{});
    EXPECT_EQ(checkedAtOf("a.dat"), 1000) << "read again though unchanged for a whole tick";
}

}  // namespace
