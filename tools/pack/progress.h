#pragma once
// Progress of a pack run on stderr: on a terminal one line redrawn a few
// times a second, otherwise a line every few seconds, so logs stay short.
// After the files, a later step (the deltas) adds its name and its own
// running time to the line, so the line keeps moving while it works.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace pack {

// "12/345 files, 123.4/456.7 MB, 89.1 MB/s"
std::string progressLine(std::size_t filesDone, std::size_t totalFiles, std::uint64_t bytesDone,
                         std::uint64_t totalBytes, double seconds);

class ProgressMeter {
public:
    // Draws nothing when not enabled; the counters work either way.
    ProgressMeter(std::size_t totalFiles, std::uint64_t totalBytes, bool enabled, FILE* out = stderr);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // Safe from any thread.
    void addBytes(std::uint64_t count) { bytesDone_.fetch_add(count, std::memory_order_relaxed); }
    void fileDone() { filesDone_.fetch_add(1, std::memory_order_relaxed); }

    // From now on the line ends with "; LABEL, 12.3 s" (the time since this call).
    void startStep(const std::string& label);

    // Stops drawing; ends a redrawn line so later output starts on its own.
    void finish();

    double elapsedSeconds() const;

private:
    void run();
    void draw(bool last);

    const std::size_t totalFiles_;
    const std::uint64_t totalBytes_;
    FILE* out_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<std::size_t> filesDone_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::string step_;  // guarded by mutex_, as is stepStart_
    std::chrono::steady_clock::time_point stepStart_;
    std::size_t drawnWidth_ = 0;
    bool drewAnything_ = false;
    std::thread thread_;
};

}  // namespace pack
