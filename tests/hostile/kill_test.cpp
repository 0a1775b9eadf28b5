// The program stopped at many moments of one pass over several files:
// killed outright (SIGKILL), or closed by the user (SIGTERM). The moments:
// while the manifest arrives, as each staging file appears and grows, as
// "temp" appears, as entries are logged, as files are renamed into place,
// and at fixed fractions of the pass. After every stop each installed file
// is its old or its new version, never anything else, and the next run
// completes the installation.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Per connection, with several files fetched at once: about 1.5 s for the
// whole pass, so moments inside each file are far apart and even the first
// tenth of the pass lies well past the program's start.
constexpr const char* kSlowRate = "1m";
constexpr const char* kStagingFolder = ".quorvel";
// Event names in the staging folder stand for their kind of file.
constexpr const char* kAnyNewFile = ".quorvel/*.new";
constexpr const char* kAnyPackedFile = ".quorvel/*.z";
constexpr const char* kAnyLog = "*.log";

struct GameFile {
    std::string name;
    std::string oldBytes;  // empty: not installed before the pass
    std::string newBytes;  // empty: listed, but the server lacks it (404)
};

// In manifest order. Noise, so the streams are as large as the files.
const std::vector<GameFile>& gameFiles() {
    static const std::vector<GameFile> files = {
        {"a.pak", pseudoRandomBytes(200 * 1024, 1), pseudoRandomBytes(256 * 1024, 2)},
        {"b.pak", pseudoRandomBytes(512 * 1024, 3), pseudoRandomBytes(512 * 1024 + 3, 4)},
        {"gone.dat", "", ""},
        {"c.pak", "", pseudoRandomBytes(1024 * 1024, 6)},
        {"d.pak", pseudoRandomBytes(1536 * 1024, 7), pseudoRandomBytes(1536 * 1024 - 9, 8)},
        {"e.pak", pseudoRandomBytes(3 * 1024 * 1024, 9), pseudoRandomBytes(2 * 1024 * 1024, 10)},
    };
    return files;
}

// What the log holds for gone.dat after one complete pass.
std::vector<std::string> goneLog(const std::string& site) {
    return {"Transfer failed: " + site + "gone.dat - * (HTTP 404)",
            "Invalid Pre-Decompression Size:  Error updating gone.dat",
            "Invalid Post-Decompression Size:  Error updating gone.dat"};
}

// When to kill.
struct Moment {
    enum class Kind { Event, Staged, Elapsed };

    Moment(Kind what, std::string text) : kind(what), label(std::move(text)) {}

    Kind kind;
    std::string label;
    std::uint32_t mask = 0;  // Event: an inotify mask bit ...
    std::string name;        // ... on this name (kAnyLog: any log file)
    int occurrence = 0;      // Event: the nth such event; Staged: the nth packed file
    double fraction = 0;     // Staged: of its stream's size; Elapsed: of a whole pass
    std::uintmax_t stagedBytes = 0;
};

Moment onEvent(std::string label, std::uint32_t mask, std::string name, int occurrence) {
    Moment moment(Moment::Kind::Event, std::move(label));
    moment.mask = mask;
    moment.name = std::move(name);
    moment.occurrence = occurrence;
    return moment;
}

std::vector<Moment> killMoments() {
    std::vector<Moment> moments = {
        onEvent("update.dat created", IN_CREATE, "update.dat", 1),
        onEvent("update.dat complete", IN_CLOSE_WRITE, "update.dat", 1),
    };
    // Transfers run side by side: the nth file begun is not always the
    // nth of the manifest, so the moments count files of each kind.
    int begun = 0;
    int packed = 0;
    for (const GameFile& file : gameFiles()) {
        const std::string& n = file.name;
        ++begun;
        moments.push_back(
            onEvent("new file " + std::to_string(begun) + " begun", IN_CREATE, kAnyNewFile, begun));
        if (file.newBytes.empty()) {
            continue;
        }
        ++packed;
        for (double fraction : {0.3, 0.7}) {
            Moment moment(Moment::Kind::Staged, "packed file " + std::to_string(packed) + " " +
                                                    std::to_string(int(fraction * 100)) +
                                                    "% staged");
            moment.occurrence = packed;
            moment.fraction = fraction;
            // The smallest stream: reached whichever file this is.
            moment.stagedBytes = static_cast<std::uintmax_t>(fraction * 256 * 1024);
            moments.push_back(moment);
        }
        moments.push_back(onEvent("new file " + std::to_string(begun) + " complete",
                                  IN_CLOSE_WRITE, kAnyNewFile, begun));
        moments.push_back(onEvent(n + ": renamed into place", IN_MOVED_TO, n, 1));
        moments.push_back(onEvent("packed file " + std::to_string(packed) + " removed", IN_DELETE,
                                  kAnyPackedFile, packed));
    }
    moments.push_back(onEvent("first log entry", IN_MODIFY, kAnyLog, 1));
    moments.push_back(onEvent("third log entry", IN_MODIFY, kAnyLog, 3));
    for (double fraction : {0.1, 0.25, 0.4, 0.55, 0.7}) {
        Moment moment(Moment::Kind::Elapsed,
                      std::to_string(int(fraction * 100)) + "% of the pass's time");
        moment.fraction = fraction;
        moments.push_back(moment);
    }
    return moments;
}

// inotify on the installation folder, for the moments the program reaches.
class FolderEvents {
public:
    // The staging folder is made beforehand, so that it can be watched from
    // the start (the program takes it as it finds it).
    explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directory(folder / kStagingFolder);
        constexpr std::uint32_t kWatched =
            IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO | IN_MODIFY;
        gameWatch_ = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), kWatched);
        stagingWatch_ = fd_ < 0 ? -1
                                : ::inotify_add_watch(fd_, (folder / kStagingFolder).c_str(),
                                                      kWatched);
        if (gameWatch_ < 0 || stagingWatch_ < 0) {
            throw std::runtime_error("inotify failed");
        }
    }
    ~FolderEvents() { ::close(fd_); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Waits up to 1 ms, then counts what arrived.
    void collect() {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 1) <= 0) {
            return;
        }
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if (event->wd == stagingWatch_ && !matchesWildcard(name, "*.new") &&
                    !matchesWildcard(name, "*.z")) {
                    // Other working files (the chunk index asked for) are no moment.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    continue;
                }
                if (event->wd == stagingWatch_) {
                    const bool isNew = matchesWildcard(name, "*.new");
                    if (!isNew && (event->mask & IN_CREATE) != 0) {
                        packedFiles_.push_back(name);
                    }
                    name = isNew ? kAnyNewFile : kAnyPackedFile;
                } else if (matchesWildcard(name, "*.log")) {
                    name = kAnyLog;
                }
                for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
                    if (event->mask & bit) {
                        ++counts_[{bit, name}];
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int count(std::uint32_t mask, const std::string& name) const {
        const auto found = counts_.find({mask, name});
        return found == counts_.end() ? 0 : found->second;
    }

    // The packed files created so far, in order.
    const std::vector<std::string>& packedFiles() const { return packedFiles_; }

private:
    int fd_;
    int gameWatch_ = -1;
    int stagingWatch_ = -1;
    std::map<std::pair<std::uint32_t, std::string>, int> counts_;
    std::vector<std::string> packedFiles_;
};

bool reached(const Moment& moment, const FolderEvents& events, const fs::path& folder,
             Clock::duration elapsed, Clock::duration wholePass) {
    switch (moment.kind) {
    case Moment::Kind::Event:
        return events.count(moment.mask, moment.name) >= moment.occurrence;
    case Moment::Kind::Staged: {
        const std::vector<std::string>& packed = events.packedFiles();
        if (packed.size() < static_cast<std::size_t>(moment.occurrence)) {
            return false;
        }
        std::error_code error;
        const std::uintmax_t size = fs::file_size(
            folder / kStagingFolder / packed[static_cast<std::size_t>(moment.occurrence - 1)],
            error);
        return !error && size >= moment.stagedBytes;
    }
    case Moment::Kind::Elapsed:
        return elapsed >= std::chrono::duration_cast<Clock::duration>(wholePass * moment.fraction);
    }
    return false;
}

void installOldVersions(const Installation& game) {
    for (const auto& item : fs::directory_iterator(game.folder())) {
        fs::remove_all(item.path());
    }
    for (const GameFile& file : gameFiles()) {
        if (!file.oldBytes.empty()) {
            game.put(file.name, file.oldBytes);
        }
    }
}

// Each file is its old version (or absent, when it had none) or its new one.
::testing::AssertionResult eachFileOldOrNew(const Installation& game) {
    for (const GameFile& file : gameFiles()) {
        if (!game.exists(file.name)) {
            if (!file.oldBytes.empty()) {
                return ::testing::AssertionFailure() << file.name << " is gone";
            }
            continue;
        }
        const std::string installed = game.read(file.name);
        const bool isOld = !file.oldBytes.empty() && installed == file.oldBytes;
        const bool isNew = !file.newBytes.empty() && installed == file.newBytes;
        if (!isOld && !isNew) {
            return ::testing::AssertionFailure()
                   << file.name << " is neither its old nor its new version (" << installed.size()
                   << " bytes)";
        }
    }
    for (const std::string& name : game.files()) {
        const bool known = name == "update.dat" || matchesWildcard(name, ".quorvel/*") ||
                           matchesWildcard(name, "*.log") ||
                           std::any_of(gameFiles().begin(), gameFiles().end(),
                                       [&](const GameFile& file) { return file.name == name; });
        if (!known) {
            return ::testing::AssertionFailure() << "unexpected file " << name;
        }
    }
    return ::testing::AssertionSuccess();
}

// "a.pak new, b.pak old, ...; left: update.dat 2 staged": what a stop left.
std::string stateOf(const Installation& game) {
    std::string text;
    for (const GameFile& file : gameFiles()) {
        if (file.newBytes.empty()) {
            continue;
        }
        const char* state = !game.exists(file.name)                 ? "absent"
                            : game.read(file.name) == file.newBytes ? "new"
                                                                    : "old";
        text += (text.empty() ? "" : ", ") + file.name + " " + state;
    }
    std::string left = game.exists("update.dat") ? " update.dat" : "";
    const std::vector<std::string> all = game.files();
    const auto staged = std::count_if(all.begin(), all.end(), [](const std::string& name) {
        return matchesWildcard(name, ".quorvel/*");
    });
    if (staged > 0) {
        left += " " + std::to_string(staged) + " staged";
    }
    return text + "; left:" + (left.empty() ? " nothing" : left);
}

// Entries in the log so far. A stop between the log's creation and its
// first write leaves it empty: no entry yet, not a broken one.
std::size_t entriesLogged(const Installation& game) {
    std::uintmax_t bytes = 0;
    for (const std::string& log : game.logFiles()) {
        bytes += fs::file_size(game.folder() / log);
    }
    return bytes == 0 ? 0 : game.logMessages().size();
}

::testing::AssertionResult allNew(const Installation& game) {
    std::vector<std::string> expected = {"update.dat"};
    for (const GameFile& file : gameFiles()) {
        if (file.newBytes.empty()) {
            continue;
        }
        expected.push_back(file.name);
        if (!game.exists(file.name) || game.read(file.name) != file.newBytes) {
            return ::testing::AssertionFailure() << file.name << " is not its new version";
        }
    }
    for (const std::string& log : game.logFiles()) {
        expected.push_back(log);
    }
    std::sort(expected.begin(), expected.end());
    if (game.files() != expected) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "the folder holds:";
        for (const std::string& name : game.files()) {
            failure << " " << name;
        }
        return failure;
    }
    return ::testing::AssertionSuccess();
}

class StoppedAnywhere : public ::testing::TestWithParam<int> {};

TEST_P(StoppedAnywhere, EveryFileIsOldOrNewAndTheNextRunCompletes) {
    const int stopSignal = GetParam();
    TempDir served;
    UpdateDirectory site(served.path());
    for (const GameFile& file : gameFiles()) {
        if (file.newBytes.empty()) {
            site.list(file.name, "not on the server\n");
        } else {
            site.add(file.name, file.newBytes);
        }
    }
    site.write();
    NginxOptions slowOptions;
    slowOptions.root = served.path();
    slowOptions.limitRate = kSlowRate;
    NginxServer slow(slowOptions);
    NginxOptions fastOptions;
    fastOptions.root = served.path();
    NginxServer fast(fastOptions);
    Installation game;

    // One whole pass at the slow rate: what the fractions of time refer to.
    installOldVersions(game);
    const auto passStart = Clock::now();
    const UpdaterRun whole = game.run(slow.httpsUrl(), slow.caFile());
    const Clock::duration wholePass = Clock::now() - passStart;
    ASSERT_TRUE(whole.status.exitedWith(0)) << whole.status << "\n" << whole.stderrText;
    ASSERT_TRUE(allNew(game));
    ASSERT_TRUE(matchEachInOrder(game.logMessages(), goneLog(slow.httpsUrl())));

    const std::vector<Moment> moments = killMoments();
    int survived = 0;
    int endedFirstCount = 0;
    for (const Moment& moment : moments) {
        SCOPED_TRACE("stopped at: " + moment.label);
        installOldVersions(game);
        if (stopSignal == SIGTERM) {
            game.installClientStub();
        }
        bool endedFirst = false;
        {
            FolderEvents events(game.folder());
            const auto updater = game.start(slow.httpsUrl(), slow.caFile());
            const auto started = Clock::now();
            bool stopped = false;
            while (updater->running() && Clock::now() - started < kRunBound) {
                events.collect();
                if (reached(moment, events, game.folder(), Clock::now() - started, wholePass)) {
                    stopped = updater->sendSignal(stopSignal);
                    break;
                }
            }
            const ExitStatus status = updater->waitOrKill(30s);
            ASSERT_TRUE(stopped) << "the moment never came: " << status << "\n"
                                 << updater->stderrText();
            // The last moments race the pass's own end: a stop may land
            // just after it, and then finds the installation complete.
            if (stopSignal == SIGKILL) {
                endedFirst = status.exitedWith(0);
                ASSERT_TRUE(status.signal == SIGKILL || endedFirst) << status;
            } else {
                // Closed by the user: the client starts at once.
                ASSERT_TRUE(status.exitedWith(0)) << status << "\n" << updater->stderrText();
                endedFirst = updater->stderrText().find("Update interrupted.") == std::string::npos;
                EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
                fs::remove(game.folder() / "vask.exe");
                fs::remove(game.folder() / Installation::kClientMarker);
            }
        }
        if (endedFirst) {
            ++endedFirstCount;
            EXPECT_TRUE(allNew(game)) << "the pass ended by itself, incomplete";
        }
        std::cout << "[ STOPPED  ] at " << moment.label << ": " << stateOf(game) << "\n";
        const bool intact = static_cast<bool>(eachFileOldOrNew(game));
        EXPECT_TRUE(eachFileOldOrNew(game));
        const std::size_t toldBefore = entriesLogged(game);

        const UpdaterRun next = game.run(fast.httpsUrl(), fast.caFile());

        ASSERT_TRUE(next.status.exitedWith(0)) << next.status << "\n" << next.stderrText;
        const bool completed = static_cast<bool>(allNew(game));
        EXPECT_TRUE(allNew(game));
        std::vector<std::string> messages = game.logMessages();
        ASSERT_EQ(messages.size(), toldBefore + 3);
        messages.erase(messages.begin(), messages.begin() + static_cast<long>(toldBefore));
        EXPECT_TRUE(matchEachInOrder(messages, goneLog(fast.httpsUrl())));
        survived += intact && completed ? 1 : 0;
    }
    std::cout << "[ STOPS    ] survived " << survived << " of " << moments.size() << " "
              << (stopSignal == SIGKILL ? "SIGKILL" : "SIGTERM") << " stops (" << endedFirstCount
              << " landed just after the pass had ended)\n";
    RecordProperty("stops_survived", survived);
    EXPECT_EQ(survived, static_cast<int>(moments.size()));
    EXPECT_GE(moments.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Signal, StoppedAnywhere, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "ClosedByUser");
                         });

}  // namespace
