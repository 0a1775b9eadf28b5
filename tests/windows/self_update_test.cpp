// QuorvelUpdater.exe under Wine replacing itself: run from the game folder
// with a manifest that lists it with new contents (the same exe with bytes
// appended: a PE with an overlay still runs). Windows will not rename a
// file over a running image, so the running file is moved aside to
// .quorvel/updater.old and the new one moved into its name. No message box,
// the pass goes on, the client starts, and the next run (the new exe)
// deletes the aside file. Then the same pass killed at each step of the
// replacement: each kill leaves a startable updater at the name whose next
// run completes, but for a kill between the two moves (see below).

#include <sys/inotify.h>
#include <unistd.h>

#include <poll.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/log_reading.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUpdaterName = "QuorvelUpdater.exe";
constexpr const char* kAside = ".quorvel/updater.old";
constexpr const char* kBoxCaption = "Updating Error";
const std::string kAfterBytes = "listed after the updater\n";

std::string newUpdaterBytes() { return readFileBytes(updaterExe()) + "\nan overlay: build 2\n"; }

// nginx serving a manifest of these entries, in this order, and a game
// folder running its own copy of QuorvelUpdater.exe.
struct SelfUpdatingGame {
    explicit SelfUpdatingGame(const std::vector<std::pair<std::string, std::string>>& entries)
        : site(server.root()) {
        for (const auto& [name, bytes] : entries) {
            site.add(name, bytes);
        }
        site.write();
        fs::copy_file(updaterExe(), game.folder() / kUpdaterName);
        game.useUpdater(game.folder() / kUpdaterName);
    }

    NginxServer server;
    UpdateDirectory site;
    WineGame game;
};

// Runs the updater to its end; a message box it waits on fails the test
// with its text rather than at the run's bound.
::testing::AssertionResult runsWithoutMessageBox(const WineGame& game, const std::string& url) {
    const auto updater = game.startUpdater(url);
    if (const auto status = updater->waitFor(60s)) {
        return status->exitedWith(0) ? ::testing::AssertionSuccess()
                                     : ::testing::AssertionFailure() << *status;
    }
    const ProbeResult box = probeWindow(kBoxCaption, 5, "ok");
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the updater did not end";
    for (const std::string& text : box.texts) {
        failure << "; message box: " << text;
    }
    return failure;
}

// The one file in the folder named kUpdaterName in any case.
std::string updaterFileName(const WineGame& game) {
    std::string found;
    for (const std::string& name : game.files()) {
        if (lowerAscii(name) == lowerAscii(kUpdaterName)) {
            EXPECT_TRUE(found.empty()) << "two updaters: " << found << " and " << name;
            found = name;
        }
    }
    return found;
}

TEST(WineSelfUpdate, TheRunningExeIsReplacedWithNoBoxAndTheNextRunDeletesTheAside) {
    const std::string oldBytes = readFileBytes(updaterExe());
    const std::string newBytes = newUpdaterBytes();
    // Listed in another case than the file has: Windows names are one file.
    SelfUpdatingGame setup({{"quorvelupdater.EXE", newBytes}, {"after.dat", kAfterBytes}});
    const NginxServer& server = setup.server;
    WineGame& game = setup.game;

    ASSERT_TRUE(runsWithoutMessageBox(game, server.httpUrl()));

    const std::string updater = updaterFileName(game);
    ASSERT_FALSE(updater.empty()) << "no updater left in the folder";
    EXPECT_TRUE(game.read(updater) == newBytes) << "the updater is not the new one";
    EXPECT_EQ(game.read("after.dat"), kAfterBytes);
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    ASSERT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    ASSERT_TRUE(game.exists(kAside)) << "the running exe was not set aside";
    EXPECT_TRUE(game.read(kAside) == oldBytes);
    const std::size_t firstRequests = server.awaitAccessLogLines(3).size();

    game.useUpdater(game.folder() / updater);
    ASSERT_TRUE(runsWithoutMessageBox(game, server.httpUrl()));

    EXPECT_FALSE(game.exists(kAside)) << "the next run left the old exe";
    EXPECT_EQ(requestsSince(server, firstRequests, 1), std::vector<std::string>{"/update.dat"});
    EXPECT_TRUE(game.read(updater) == newBytes);
    EXPECT_EQ(game.awaitClientRecord(2, 30s).size(), 2u) << "the client was not started again";
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
}

// inotify on the game folder and its staging folder; events are counted by
// mask bit and name, names in the staging folder prefixed ".quorvel/".
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directory(folder / ".quorvel");
        constexpr std::uint32_t kWatched = IN_CLOSE_WRITE | IN_MOVED_TO;
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), kWatched) < 0 ||
            (stagingWatch_ = ::inotify_add_watch(fd_, (folder / ".quorvel").c_str(), kWatched)) <
                0) {
            throw std::runtime_error("inotify failed");
        }
    }
    ~FolderEvents() { ::close(fd_); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // True once an event with that bit on a name matching the wildcard came.
    bool seen(std::uint32_t mask, const std::string& wildcard) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 1) > 0) {
            alignas(inotify_event) char buffer[16 * 1024];
            for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    const std::string name = event->len > 0 ? event->name : "";
                    events_.emplace_back(event->mask,
                                         event->wd == stagingWatch_ ? ".quorvel/" + name : name);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        for (const auto& [bits, name] : events_) {
            if ((bits & mask) != 0 && matchesWildcard(name, wildcard)) {
                return true;
            }
        }
        return false;
    }

private:
    int fd_;
    int stagingWatch_ = -1;
    std::vector<std::pair<std::uint32_t, std::string>> events_;
};

struct KillMoment {
    const char* label;
    std::uint32_t mask;
    const char* name;
};

// The steps of the replacement, in order.
const KillMoment kKillMoments[] = {
    {"new exe staged", IN_CLOSE_WRITE, ".quorvel/*.new"},
    {"running exe moved aside", IN_MOVED_TO, kAside},
    {"new exe in place", IN_MOVED_TO, kUpdaterName},
};

void PrintTo(const KillMoment& moment, std::ostream* out) { *out << moment.label; }

std::string describeFile(const WineGame& game, const std::string& name,
                         const std::string& oldBytes, const std::string& newBytes) {
    if (!game.exists(name)) {
        return "absent";
    }
    const std::string bytes = game.read(name);
    return bytes == oldBytes ? "old" : bytes == newBytes ? "new" : "other bytes";
}

// Whether a staged file holds the new exe whole.
bool newExeStaged(const WineGame& game, const std::string& newBytes) {
    for (const std::string& name : game.files()) {
        if (matchesWildcard(name, ".quorvel/*.new") && game.read(name) == newBytes) {
            return true;
        }
    }
    return false;
}

class WineSelfUpdateKilled : public ::testing::TestWithParam<KillMoment> {};

TEST_P(WineSelfUpdateKilled, LeavesAStartableUpdaterWhoseNextRunCompletes) {
    const KillMoment& moment = GetParam();
    const std::string oldBytes = readFileBytes(updaterExe());
    const std::string newBytes = newUpdaterBytes();
    SelfUpdatingGame setup({{kUpdaterName, newBytes}});
    const NginxServer& server = setup.server;
    WineGame& game = setup.game;

    {
        FolderEvents events(game.folder());
        const auto updater = game.startUpdater(server.httpUrl());
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + kWineRunBound;
        while (updater->running() && std::chrono::steady_clock::now() < deadline) {
            if (events.seen(moment.mask, moment.name)) {
                killed = updater->sendSignal(SIGKILL);
                break;
            }
        }
        const ExitStatus status = updater->waitOrKill(30s);
        ASSERT_TRUE(killed) << "the moment never came: " << status;
    }
    const std::string atName = describeFile(game, kUpdaterName, oldBytes, newBytes);
    const std::string aside = describeFile(game, kAside, oldBytes, newBytes);
    std::cout << "[ KILLED   ] at " << moment.label << ": " << kUpdaterName << " " << atName
              << ", aside " << aside << "\n";

    std::string startable = atName;
    if (atName == "absent") {
        // The one state a kill can leave with no program at the name: it
        // landed between the two moves, which Windows cannot make one (under
        // Wine a prompt kill at the aside moment lands there). Accepted at
        // that moment only, and only with both versions whole on disk; the
        // player cannot start the updater then. Put back by hand, the old
        // one's next run completes the update.
        EXPECT_STREQ(moment.label, "running exe moved aside");
        ASSERT_EQ(aside, "old");
        EXPECT_TRUE(newExeStaged(game, newBytes));
        fs::rename(game.folder() / kAside, game.folder() / kUpdaterName);
        startable = "old";
    }
    ASSERT_TRUE(startable == "old" || startable == "new") << startable;
    ASSERT_TRUE(aside == "absent" || aside == "old") << aside;

    // The next run, from the name, completes the update; once the new exe
    // has run, no old one is left.
    ASSERT_TRUE(runsWithoutMessageBox(game, server.httpUrl()));
    EXPECT_TRUE(game.read(kUpdaterName) == newBytes);
    EXPECT_EQ(game.awaitClientRecord(1, 30s).size(), 1u) << "the client was not started";
    if (startable == "old") {
        ASSERT_TRUE(runsWithoutMessageBox(game, server.httpUrl()));
    }
    EXPECT_FALSE(game.exists(kAside));
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Steps, WineSelfUpdateKilled, ::testing::ValuesIn(kKillMoments),
                         [](const ::testing::TestParamInfo<KillMoment>& info) {
                             // "new exe staged" -> "NewExeStaged"
                             std::string name;
                             bool wordStart = true;
                             for (const char* c = info.param.label; *c != '\0'; ++c) {
                                 if (*c == ' ') {
                                     wordStart = true;
                                     continue;
                                 }
                                 name += wordStart ? static_cast<char>(std::toupper(
                                                         static_cast<unsigned char>(*c)))
                                                   : *c;
                                 wordStart = false;
                             }
                             return name;
                         });

}  // namespace
