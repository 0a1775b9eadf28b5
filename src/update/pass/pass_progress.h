#pragma once
// Turns the state of many transfers into what the user sees: the bar shows
// the whole pass (bytes fetched of all stale entries' packed sizes), the
// status line the file that has been in flight longest, in its usual form
// "Updating NAME - N%", and a front end that shows more gets the counts.
// Redraws are spaced out: a pass of thousands of small files would
// otherwise spend its time painting.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct FileInFlight {
    std::string name;
    std::uint64_t received = 0;    // packed bytes so far, resumed ones included
    std::uint64_t listedPacked = 0;
    std::chrono::steady_clock::time_point startedAt;
};

class PassProgress {
public:
    PassProgress(std::uint64_t bytesToFetch, int filesToFetch);

    // A file finished (installed or not): its whole listed size counts.
    void fileDone(std::uint64_t listedPacked);
    // Bytes that arrived before their file is done (a delta staged, to be
    // rebuilt): they count at once, and that file's fileDone adds none.
    void bytesArrived(std::uint64_t bytes) { bytesDone_ += bytes; }

    // A file's share of the pass changed (fetched by chunks, then whole
    // after all): plannedBefore leaves the total, the bytes it fetched
    // meanwhile count as done, plannedAfter is added.
    void redirect(std::uint64_t plannedBefore, std::uint64_t fetchedBefore,
                  std::uint64_t plannedAfter);

    // Redraws, at most every kRedrawInterval unless forced.
    void show(const std::vector<FileInFlight>& inFlight, bool force = false);

    static constexpr std::chrono::milliseconds kRedrawInterval{100};

private:
    std::uint64_t bytesToFetch_;
    int filesToFetch_;
    std::uint64_t bytesDone_ = 0;
    int filesDone_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastShown_{};
    std::string lastStatus_;
    int lastPercent_ = -1;
};
