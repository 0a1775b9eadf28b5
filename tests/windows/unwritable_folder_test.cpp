// A game folder QuorvelUpdater.exe may not write: one "Updating Error" box,
// nothing written, the entry in the fallback log in the user's temporary
// folder, the client started once the box is dismissed.
//
// The tests run as root, whom no permission bit stops (and Wine's prefix
// must belong to the user running it), so the folder is made unwritable by
// a read-only bind mount of itself: every write fails as it would for a
// player without the rights.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// folder mounted read-only over itself for the object's lifetime.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = errno;
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
            error_ = errno;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder is read-only now.
    std::string whyNot() const {
        return error_ == 0 ? std::string()
                           : std::string("cannot mount the folder read-only: ") + std::strerror(error_);
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// The fallback logs in the Wine prefix's temporary folders.
std::vector<fs::path> fallbackLogs() {
    std::vector<fs::path> found;
    const fs::path users = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "users";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(users, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("quorvel-updater-", 0) == 0 && it->is_regular_file()) {
            found.push_back(it->path());
        }
    }
    return found;
}

TEST(WineUnwritableFolder, OneBoxNothingWrittenClientStarted) {
    for (const fs::path& old : fallbackLogs()) {
        fs::remove(old);
    }
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new data\n");
    site.write();
    WineGame game;
    game.put("data.bin", "old data\n");
    // The client's record goes outside the read-only folder.
    const fs::path record = game.sandbox() / WineGame::kClientRecord;
    writeFileBytes(record, "");
    fs::create_symlink(record, game.folder() / WineGame::kClientRecord);
    const std::vector<std::string> before = game.files();
    const ReadOnlyFolder readOnly(game.folder());
    if (!readOnly.whyNot().empty()) {
        GTEST_SKIP() << readOnly.whyNot();
    }

    const auto updater = game.startUpdater(server.httpUrl());

    ProbeResult box;
    eventually(
        [&] {
            box = probeWindow("Updating Error", 5);
            return box.found || !updater->running();
        },
        90s);
    ASSERT_TRUE(box.found) << box.output;
    EXPECT_EQ(box.texts, std::vector<std::string>{"The game folder cannot be written. Run the game "
                                                  "with the rights to update it."});
    ASSERT_TRUE(probeWindow("Updating Error", 5, "ok").found);
    const ExitStatus status = updater->waitOrKill(kWineRunBound);

    ASSERT_TRUE(status.exitedWith(0)) << status;
    // Never a second box: the updater ended after the first.
    EXPECT_EQ(game.files(), before);
    EXPECT_EQ(game.read("data.bin"), "old data\n");
    EXPECT_TRUE(server.accessLog().empty());
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    const std::vector<fs::path> logs = fallbackLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string entries = readFileBytes(logs.front());
    EXPECT_NE(entries.find(" - Game folder not writable: unable to create the folder .quorvel"),
              std::string::npos)
        << entries;
    fs::remove(logs.front());
}

}  // namespace
