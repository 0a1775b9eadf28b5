// Bytes done and files in flight in, the bar, the status line and the
// counts out, redrawn at most so often. See pass_progress.h.
#include "pass/pass_progress.h"

#include <algorithm>

#include "base/text.h"
#include "report/platform_seam.h"
#include "transfer/transfer_percent.h"

// started_ is taken here, so the rate shown is an average over the whole pass since construction.
PassProgress::PassProgress(std::uint64_t bytesToFetch, int filesToFetch)
    : bytesToFetch_(bytesToFetch),
      filesToFetch_(filesToFetch),
      started_(std::chrono::steady_clock::now()) {}

void PassProgress::fileDone(std::uint64_t listedPacked) {
    bytesDone_ += listedPacked;
    ++filesDone_;
}

void PassProgress::redirect(std::uint64_t plannedBefore, std::uint64_t fetchedBefore,
                            std::uint64_t plannedAfter) {
    // The min keeps the unsigned total from wrapping when plannedBefore exceeds it. Example: total
    // 1000, plannedBefore 300, fetchedBefore 120, plannedAfter 500 gives a total of 1000 - 300 +
    // 120 + 500 = 1320, with 120 more counted as done.
    bytesToFetch_ -= std::min(bytesToFetch_, plannedBefore);
    bytesToFetch_ += fetchedBefore + plannedAfter;
    bytesDone_ += fetchedBefore;
}

void PassProgress::show(const std::vector<FileInFlight>& inFlight, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastShown_ < kRedrawInterval) {
        return;
    }
    lastShown_ = now;

    // The bytes of finished files plus each in-flight file's received bytes give the pass's
    // progress.
    std::uint64_t fetched = bytesDone_;
    const FileInFlight* oldest = nullptr;
    for (const FileInFlight& file : inFlight) {
        // A server sending more than listed moves no bar past its file.
        fetched += std::min(file.received, file.listedPacked);
        // The file that started earliest drives the status line; on equal start times the earlier
        // one in inFlight stays.
        if (oldest == nullptr || file.startedAt < oldest->startedAt) {
            oldest = &file;
        }
    }
    // fetched is capped at the total, so the bar cannot pass the whole pass even if counts
    // overshoot.
    const int percent = transferPercent(static_cast<double>(bytesToFetch_),
                                        static_cast<double>(std::min(fetched, bytesToFetch_)));
    // Only a changed percent is sent; lastPercent_ starts at -1, so the first redraw always sets
    // it.
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        setProgressPercent(percent);
    }
    // With nothing in flight the status line keeps whatever it last showed.
    if (oldest != nullptr) {
        const int filePercent = transferPercent(static_cast<double>(oldest->listedPacked),
                                                static_cast<double>(oldest->received));
        std::string status = "Updating " + oldest->name + " - " + decimalText(filePercent) + "%";
        if (status != lastStatus_) {
            lastStatus_ = status;
            setStatusText(std::move(status));
        }
    }

    PassCounts counts;
    counts.filesDone = filesDone_;
    counts.filesTotal = filesToFetch_;
    counts.bytesDone = fetched;
    counts.bytesTotal = bytesToFetch_;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // Example: 5,000,000 bytes after 10 s is 500,000 bytes per second; with 2,000,000 bytes left,
    // secondsLeft is 4.
    counts.bytesPerSecond = seconds > 0.0 ? static_cast<double>(fetched) / seconds : 0.0;
    // No rate yet, or nothing left, gives 0 rather than a division by zero or an unsigned wrap of
    // bytesToFetch_ - fetched.
    counts.secondsLeft = counts.bytesPerSecond > 0.0 && bytesToFetch_ > fetched
                             ? static_cast<double>(bytesToFetch_ - fetched) / counts.bytesPerSecond
                             : 0.0;
    showPassCounts(counts);
}
