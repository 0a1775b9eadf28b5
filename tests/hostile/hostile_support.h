#pragma once
// What the hostile tests share: the console program run through
// limited_run (a file size limit, its peak memory measured), the
// misbehaving loopback server, and the checks every case makes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/installation.h"
#include "support/temp_dir.h"

// Peak resident memory allowed to one run, whatever it is fed: a bound on
// a fault (memory growing with the input), far above what a run needs.
inline constexpr long kPeakRssBoundKiB = 64 * 1024;

struct MeasuredRun {
    ExitStatus status;
    std::string stderrText;
    long peakRssKiB = -1;  // -1: not reported
};

// The program in game's folder, started through limited_run. fileLimit < 0:
// no file size limit. stderrPipe: "closed" or "undrained", its stderr is a
// pipe nobody reads (see limited_run.cpp); empty: a file.
std::unique_ptr<ChildProcess> startMeasured(const Installation& game, const std::string& siteUrl,
                                            const std::filesystem::path& caFile = {},
                                            long long fileLimit = -1,
                                            const std::string& stderrPipe = {});
// Waits for a program startMeasured started (killing it after kRunBound).
MeasuredRun finishMeasured(const Installation& game, ChildProcess& updater);
MeasuredRun runMeasured(const Installation& game, const std::string& siteUrl,
                        const std::filesystem::path& caFile = {}, long long fileLimit = -1,
                        const std::string& stderrPipe = {});

// Exit code 0 and memory within kPeakRssBoundKiB (in a build without
// sanitizers; with them, only that the peak was reported).
::testing::AssertionResult endedCleanly(const MeasuredRun& run);

void expectNoWorkingFilesLeft(const Installation& game);

// Every message appears on stderr as "problem: MESSAGE".
void expectEchoedOnStderr(const std::vector<std::string>& messages, const std::string& stderrText);

// patterns with "{SITE}" replaced by site.
std::vector<std::string> withSite(std::vector<std::string> patterns, const std::string& site);

// Waits until predicate holds, polling; false when bound passed first.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A route of the misbehaving server: a request path and its behaviour as a
// JSON object, e.g. {"/data.bin", R"({"behaviour": "stall", "fraction": 0.5})"}
// or {"/data.bin", R"({"behaviour": "reset_first", "times": 2})"} (the
// behaviours are listed in misbehaving_server.py).
struct ServerRoute {
    std::string path;
    std::string behaviourJson;
};

// tests/hostile/misbehaving_server.py run by python3 on 127.0.0.1 with a
// free port, serving root; stopped by its PID when the object goes away.
// Range requests get 206 unless ignoreRange (then 200 with the whole file).
class MisbehavingServer {
public:
    MisbehavingServer(const std::filesystem::path& root, const std::vector<ServerRoute>& routes,
                      bool ignoreRange = false);
    ~MisbehavingServer();
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // The server's event lines so far ("GET /update.dat", "stalled /data.bin",
    // "GET /data.bin range=bytes=100-").
    std::vector<std::string> events() const;
    // True once the line is among the events; false when bound passed first.
    bool awaitEvent(const std::string& line, std::chrono::milliseconds bound) const;
    void stop();

private:
    TempDir folder_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};
