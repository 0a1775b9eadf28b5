/*
 * Runs the updater under limited_run and reduces each run to a MeasuredRun holding its exit
 * status, stderr text and peak resident memory. It also checks what every hostile case expects
 * afterwards, and runs the python misbehaving server. startMeasured and finishMeasured must get
 * the same game, because both use its peak-rss file path. MisbehavingServer writes a JSON config
 * for the server and learns its port from a file that the server creates once it is listening.
 */
#include "hostile_support.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/log_reading.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// limited_run writes the run's peak memory here; finishMeasured reads it back.
fs::path peakRssFile(const Installation& game) { return game.sandbox() / "updater.peak-rss"; }

// Backslash-escapes each quote and backslash, so a path like a"b becomes "a\"b" in the config.
std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::unique_ptr<ChildProcess> startMeasured(const Installation& game, const std::string& siteUrl,
                                            const fs::path& caFile, long long fileLimit,
                                            const std::string& stderrPipe) {
    // A value left by an earlier run must not be read as this run's; without the file, peakRssKiB
    // stays -1 and endedCleanly fails.
    fs::remove(peakRssFile(game));
    std::vector<std::string> arguments = {QUORVEL_LIMITED_RUN, "--peak-rss", peakRssFile(game).string()};
    if (fileLimit >= 0) {
        arguments.insert(arguments.end(), {"--file-limit", std::to_string(fileLimit)});
    }
    if (!stderrPipe.empty()) {
        arguments.insert(arguments.end(), {"--stderr-pipe", stderrPipe});
    }
    // Everything after "--" is the program and its arguments, not options for limited_run.
    arguments.insert(arguments.end(), {"--", QUORVEL_UPDATER_PROGRAM});
    return std::make_unique<ChildProcess>(game.runOptions(std::move(arguments), siteUrl, caFile));
}

MeasuredRun finishMeasured(const Installation& game, ChildProcess& updater) {
    MeasuredRun run;
    run.status = updater.waitOrKill(kRunBound);
    run.stderrText = updater.stderrText();
    // If the file is missing, the failed stream leaves peakRssKiB at -1.
    std::ifstream(peakRssFile(game)) >> run.peakRssKiB;
    return run;
}

MeasuredRun runMeasured(const Installation& game, const std::string& siteUrl,
                        const fs::path& caFile, long long fileLimit,
                        const std::string& stderrPipe) {
    const std::unique_ptr<ChildProcess> updater =
        startMeasured(game, siteUrl, caFile, fileLimit, stderrPipe);
    return finishMeasured(game, *updater);
}

::testing::AssertionResult endedCleanly(const MeasuredRun& run) {
    if (!run.status.exitedWith(0)) {
        return ::testing::AssertionFailure() << run.status << "\n" << run.stderrText;
    }
#ifdef QUORVEL_SANITIZED_BUILD
    // Sanitizer builds use far more memory, so only the reporting of a peak is checked.
    constexpr bool kBounded = false;
#else
    constexpr bool kBounded = true;
#endif
    // A negative value means limited_run reported nothing.
    if (run.peakRssKiB < 0 || (kBounded && run.peakRssKiB > kPeakRssBoundKiB)) {
        return ::testing::AssertionFailure()
               << "peak memory " << run.peakRssKiB << " KiB (bound " << kPeakRssBoundKiB << ")";
    }
    return ::testing::AssertionSuccess();
}

void expectNoWorkingFilesLeft(const Installation& game) {
    EXPECT_FALSE(game.exists("temp"));
    EXPECT_FALSE(game.exists("temp.download"));
    // game.files() leaves out the state file, which stays by design.
    for (const std::string& name : game.files()) {
        // Any file left under the staging folder counts as partial staging.
        EXPECT_FALSE(matchesWildcard(name, ".quorvel/*")) << name << " left in the staging folder";
    }
}

void expectEchoedOnStderr(const std::vector<std::string>& messages, const std::string& stderrText) {
    for (const std::string& message : messages) {
        // The trailing newline makes the message end a whole stderr line, not just appear
        // somewhere in it.
        EXPECT_NE(stderrText.find("problem: " + message + "\n"), std::string::npos)
            << message << "\n"
            << stderrText;
    }
}

std::vector<std::string> withSite(std::vector<std::string> patterns, const std::string& site) {
    for (std::string& pattern : patterns) {
        pattern = replaceAll(pattern, "{SITE}", site);
    }
    return patterns;
}

MisbehavingServer::MisbehavingServer(const fs::path& root, const std::vector<ServerRoute>& routes,
                                     bool ignoreRange) {
    const fs::path config = folder_ / "config.json";
    {
        std::ofstream out(config);
        // For example {"root": "/srv", "events": ".../events.log", "ignore_range": false,
        // "routes": {"/update.dat": {...}}}.
        out << "{\"root\": " << jsonString(root.string())
            << ", \"events\": " << jsonString((folder_ / "events.log").string())
            << ", \"ignore_range\": " << (ignoreRange ? "true" : "false") << ", \"routes\": {";
        for (std::size_t i = 0; i < routes.size(); ++i) {
            out << (i == 0 ? "" : ", ") << jsonString(routes[i].path) << ": "
                << routes[i].behaviourJson;
        }
        out << "}}\n";
    }
    const fs::path portFile = folder_ / "port";
    ChildOptions options;
    options.arguments = {"python3", QUORVEL_MISBEHAVING_SERVER, config.string(), portFile.string()};
    options.stdoutFile = folder_ / "server.stdout";
    options.stderrFile = folder_ / "server.stderr";
    process_ = std::make_unique<ChildProcess>(options);
    const bool listening =
        waitUntil([&] { return fs::exists(portFile) || !process_->running(); }, 20s);
    if (!listening || !fs::exists(portFile)) {
        const std::string errors = readFileBytes(folder_ / "server.stderr");
        // The constructor throws, so the destructor never runs; the process has to be stopped
        // here.
        stop();
        throw std::runtime_error("MisbehavingServer did not start:\n" + errors);
    }
    std::ifstream(portFile) >> port_;
}

MisbehavingServer::~MisbehavingServer() { stop(); }

std::string MisbehavingServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<std::string> MisbehavingServer::events() const {
    std::vector<std::string> lines;
    std::ifstream log(folder_ / "events.log");
    // The log is read again in full on every call, so awaitEvent's polling sees lines as the
    // server appends them.
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool MisbehavingServer::awaitEvent(const std::string& line, std::chrono::milliseconds bound) const {
    return waitUntil(
        [&] {
            const std::vector<std::string> lines = events();
            // The line must match an event exactly; a substring does not count.
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        bound);
}

void MisbehavingServer::stop() {
    // Resetting process_ below makes a second stop(), such as the destructor's after an explicit
    // call, do nothing.
    if (!process_) {
        return;
    }
    // SIGTERM first; waitOrKill forces the end if the server is still running after 10 s.
    process_->sendSignal(SIGTERM);
    process_->waitOrKill(10s);
    process_.reset();
}
