// Jobs ─► queued ─► a worker takes the first when the bounds allow ─► its
// result (exceptions caught) ─► finished, wake told ─► taken by the pass.
// See rebuild_queue.h.
#include "chunks/rebuild_queue.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

RebuildResult runGuarded(const RebuildJob& job) {
    RebuildResult result;
    try {
        result = job.run();
    } catch (const std::exception& error) {
        result = RebuildResult{};
        result.error = std::string("the rebuild failed: ") + error.what();
    } catch (...) {
        result = RebuildResult{};
        result.error = "the rebuild failed";
    }
    result.id = job.id;
    return result;
}

}  // namespace

std::size_t defaultRebuildWorkers() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

RebuildQueue::RebuildQueue(RebuildLimits limits, std::function<void()> wake)
    : limits_{std::max<std::size_t>(limits.workers, 1), limits.memoryBytes}, wake_(std::move(wake)) {
    workers_.reserve(limits_.workers);
    for (std::size_t at = 0; at < limits_.workers; ++at) {
        workers_.emplace_back([this] { work(); });
    }
}

RebuildQueue::~RebuildQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    // Told under no lock, after the flag is set: a worker either sees the
    // flag before it waits or is woken here (a stop token's own wake-up
    // was missed under MinGW's threads, leaving the join waiting for good).
    changed_.notify_all();
    workers_.clear();  // each joined
}

void RebuildQueue::submit(RebuildJob job) {
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(job));
    }
    changed_.notify_all();
}

std::vector<RebuildResult> RebuildQueue::takeFinished() {
    const std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
}

std::size_t RebuildQueue::unfinished() const {
    const std::lock_guard lock(mutex_);
    return queued_.size() + running_ + finished_.size();
}

// The first job waits for room rather than letting later ones pass it, so
// a large one is never starved.
bool RebuildQueue::mayStartNext() const {
    return !queued_.empty() &&
           (running_ == 0 || runningBytes_ + queued_.front().outputBytes <= limits_.memoryBytes);
}

void RebuildQueue::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || mayStartNext(); });
        if (stopping_) {
            return;
        }
        const RebuildJob job = std::move(queued_.front());
        queued_.pop_front();
        ++running_;
        runningBytes_ += job.outputBytes;
        lock.unlock();
        RebuildResult result = runGuarded(job);
        lock.lock();
        --running_;
        runningBytes_ -= job.outputBytes;
        finished_.push_back(std::move(result));
        const bool tell = !stopping_ && static_cast<bool>(wake_);
        lock.unlock();
        changed_.notify_all();  // the bytes it held may let the next one start
        if (tell) {
            try {
                wake_();
            } catch (...) {
                // A wake that failed costs the pass one poll interval, no more.
            }
        }
        lock.lock();
    }
}
