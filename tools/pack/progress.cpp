// Files and bytes counted by the workers (then the running step's name and
// time) ─► a drawing thread writes the progress line every period (redrawn
// on a terminal, a new line in a log) ─► a last line at finish().
#include "pack/progress.h"

#include <unistd.h>

#include "base/text.h"

namespace pack {

namespace {

constexpr auto kTerminalPeriod = std::chrono::milliseconds(250);
constexpr auto kLogPeriod = std::chrono::seconds(5);

}  // namespace

std::string progressLine(std::size_t filesDone, std::size_t totalFiles, std::uint64_t bytesDone,
                         std::uint64_t totalBytes, double seconds) {
    const auto rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(bytesDone) / seconds) : 0;
    return std::to_string(filesDone) + "/" + std::to_string(totalFiles) + " files, " + megabytesText(bytesDone) +
           "/" + megabytesText(totalBytes) + " MB, " + megabytesText(rate) + " MB/s";
}

ProgressMeter::ProgressMeter(std::size_t totalFiles, std::uint64_t totalBytes, bool enabled, FILE* out)
    : totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      out_(out),
      terminal_(isatty(fileno(out)) == 1),
      start_(std::chrono::steady_clock::now()) {
    if (enabled) {
        thread_ = std::thread([this] { run(); });
    }
}

ProgressMeter::~ProgressMeter() {
    finish();
}

double ProgressMeter::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressMeter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto period = terminal_ ? std::chrono::steady_clock::duration(kTerminalPeriod)
                                  : std::chrono::steady_clock::duration(kLogPeriod);
    while (!wake_.wait_for(lock, period, [this] { return finished_; })) {
        draw(false);
    }
    // A run short enough to finish before the first line shows no progress.
    if (drewAnything_) {
        draw(true);
    }
}

void ProgressMeter::startStep(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = label;
    stepStart_ = std::chrono::steady_clock::now();
}

// Called with mutex_ held.
void ProgressMeter::draw(bool last) {
    // During a later step the files' rate stays what it was when they ended.
    const double filesSeconds =
        step_.empty() ? elapsedSeconds() : std::chrono::duration<double>(stepStart_ - start_).count();
    std::string line = progressLine(filesDone_.load(), totalFiles_, bytesDone_.load(), totalBytes_, filesSeconds);
    if (!step_.empty()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart_).count());
        line += "; " + step_ + ", " + seconds;
    }
    if (terminal_) {
        const std::size_t width = line.size();
        if (width < drawnWidth_) {
            line.append(drawnWidth_ - width, ' ');
        }
        drawnWidth_ = width;
        std::fprintf(out_, "\r%s%s", line.c_str(), last ? "\n" : "");
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
    drewAnything_ = true;
}

void ProgressMeter::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace pack
