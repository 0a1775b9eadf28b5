#pragma once
// Rebuilds (a file made from a staged delta, say) run off the transfer
// thread, so transfers go on while a large file is made:
//
//   pass thread: submit(job) ─► queued, in order
//   workers (at most `workers` at once, and the output sizes of the jobs
//   running at most memoryBytes; a single larger job runs alone)
//       ─► job.run() ─► its result (an exception becomes a failed result)
//       ─► finished ─► wake() (the pass's wait returns at once)
//   pass thread: takeFinished() ─► the results so far, never blocking
//
// Destroying the queue drops the jobs still queued and waits for those
// running; it calls wake no more once destruction began.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/checksum.h"

struct RebuildResult {
    std::uint64_t id = 0;  // the job's, set by the queue
    bool succeeded = false;
    std::string error;  // one line, for the log, when it failed
    FileChecksum made;  // what the new file came to, when it succeeded
};

struct RebuildJob {
    std::uint64_t id = 0;           // the caller's tag, given back in the result
    std::uint64_t outputBytes = 0;  // counted against the memory bound while it runs
    std::function<RebuildResult()> run;
};

// The hardware's threads, at least 1 and at most 4: a rebuild is mostly
// memory traffic, and more at once only crowd the disk.
std::size_t defaultRebuildWorkers();

inline constexpr std::uint64_t kDefaultRebuildMemoryBytes = 256ull * 1024 * 1024;

struct RebuildLimits {
    std::size_t workers = defaultRebuildWorkers();
    std::uint64_t memoryBytes = kDefaultRebuildMemoryBytes;
};

class RebuildQueue {
public:
    // wake: called on a worker thread after each result is in; must be
    // thread-safe and quick (TransferEngine::wake, say). May be empty.
    RebuildQueue(RebuildLimits limits, std::function<void()> wake);
    ~RebuildQueue();
    RebuildQueue(const RebuildQueue&) = delete;
    RebuildQueue& operator=(const RebuildQueue&) = delete;

    void submit(RebuildJob job);

    // The results finished since the last call, in the order they finished.
    std::vector<RebuildResult> takeFinished();

    // Jobs submitted whose results were not taken yet.
    std::size_t unfinished() const;

private:
    void work();
    bool mayStartNext() const;

    const RebuildLimits limits_;
    const std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RebuildJob> queued_;
    std::vector<RebuildResult> finished_;
    std::size_t running_ = 0;
    std::uint64_t runningBytes_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;  // last: joined before the rest goes
};
