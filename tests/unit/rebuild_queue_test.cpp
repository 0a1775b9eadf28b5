// The rebuilds run off the transfer thread: how many run at once (the
// worker count, and the memory bound on their output sizes, a larger job
// alone), every result collected with a wake for each, exceptions turned
// into failed results, and the queue destroyed while a job runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/rebuild_queue.h"

using namespace std::chrono_literals;

namespace {

// Jobs that hold until the test opens the gate, counting how many hold at once.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++holding_;
        peak_ = std::max(peak_, holding_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --holding_;
    }
    // Waits (boundedly) until count jobs hold, then a moment more so a job
    // past the bounds would have started too; returns how many hold.
    int holdingOnce(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return holding_ >= count; });
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        return holding_;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int peak() {
        const std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    int peak_ = 0;
    bool open_ = false;
};

// Counts the wakes and lets the test wait for them, as the pass's poll would.
class Wakes {
public:
    std::function<void()> callback() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Every result of count jobs, waited for wake by wake.
    std::vector<RebuildResult> collect(RebuildQueue& queue, std::size_t count) {
        std::vector<RebuildResult> results;
        std::unique_lock lock(mutex_);
        while (results.size() < count) {
            lock.unlock();
            for (RebuildResult& result : queue.takeFinished()) {
                results.push_back(std::move(result));
            }
            lock.lock();
            if (results.size() < count && !changed_.wait_for(lock, 10s, [&] { return count_ > seen_; })) {
                break;
            }
            seen_ = count_;
        }
        return results;
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    int seen_ = 0;
};

RebuildJob heldJob(std::uint64_t id, std::uint64_t bytes, Gate& gate) {
    return RebuildJob{id, bytes, [&gate] {
                          gate.pass();
                          RebuildResult result;
                          result.succeeded = true;
                          return result;
                      }};
}

}  // namespace

TEST(RebuildQueue, RunsNoMoreAtOnceThanItsWorkersAndItsMemoryAllow) {
    struct Case {
        const char* what;
        RebuildLimits limits;
        std::vector<std::uint64_t> outputs;  // in submission order
        int atOnce;
    };
    const std::vector<Case> cases = {
        {"the worker count", {2, 1000}, {10, 10, 10, 10, 10}, 2},
        {"the memory bound", {4, 100}, {40, 40, 40, 40}, 2},
        {"one job the size of the bound", {4, 100}, {100, 100, 1}, 1},
        {"a job larger than the bound runs alone", {4, 100}, {250, 100, 60}, 1},
        // The third would fit beside the first, but the second waits first.
        {"a later job does not pass one waiting", {4, 100}, {30, 80, 40}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        Wakes wakes;
        RebuildQueue queue(c.limits, wakes.callback());
        for (std::size_t at = 0; at < c.outputs.size(); ++at) {
            queue.submit(heldJob(at, c.outputs[at], gate));
        }
        EXPECT_EQ(gate.holdingOnce(c.atOnce), c.atOnce);
        gate.open();
        const std::vector<RebuildResult> results = wakes.collect(queue, c.outputs.size());
        EXPECT_EQ(results.size(), c.outputs.size());
        EXPECT_EQ(gate.peak(), c.atOnce);
        EXPECT_EQ(queue.unfinished(), 0u);
    }
}

TEST(RebuildQueue, GivesEveryResultBackOnceWithAWakeForEach) {
    Wakes wakes;
    RebuildQueue queue(RebuildLimits{3, 1000}, wakes.callback());
    constexpr std::uint64_t kJobs = 40;
    for (std::uint64_t id = 0; id < kJobs; ++id) {
        queue.submit(RebuildJob{id, id % 7, [id] {
                                    RebuildResult result;
                                    result.succeeded = id % 5 != 0;
                                    result.made.length = id * 10;
                                    return result;
                                }});
    }
    const std::vector<RebuildResult> results = wakes.collect(queue, kJobs);

    ASSERT_EQ(results.size(), kJobs);
    std::set<std::uint64_t> ids;
    for (const RebuildResult& result : results) {
        ids.insert(result.id);
        EXPECT_EQ(result.succeeded, result.id % 5 != 0);
        EXPECT_EQ(result.made.length, result.id * 10);
    }
    EXPECT_EQ(ids.size(), kJobs);
    // A worker wakes just after its result is in: the last wake may trail it.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wakes.count() < static_cast<int>(kJobs) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(wakes.count(), static_cast<int>(kJobs));
    EXPECT_TRUE(queue.takeFinished().empty());
    EXPECT_EQ(queue.unfinished(), 0u);
}

TEST(RebuildQueue, TurnsWhatAJobThrowsIntoAFailedResult) {
    Wakes wakes;
    RebuildQueue queue(RebuildLimits{2, 1000}, wakes.callback());
    queue.submit(RebuildJob{1, 0, []() -> RebuildResult { throw std::runtime_error("the disk went away"); }});
    queue.submit(RebuildJob{2, 0, []() -> RebuildResult { throw 7; }});
    queue.submit(RebuildJob{3, 0, {}});  // nothing to call
    std::vector<RebuildResult> results = wakes.collect(queue, 3);
    ASSERT_EQ(results.size(), 3u);
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

    for (const RebuildResult& result : results) {
        EXPECT_FALSE(result.succeeded) << result.id;
        EXPECT_FALSE(result.error.empty()) << result.id;
    }
    EXPECT_EQ(results[0].error, "the rebuild failed: the disk went away");
}

TEST(RebuildQueue, DestroyedWhileBusyDropsWhatWaitsAndJoinsWhatRuns) {
    Gate gate;
    std::atomic<int> laterRan = 0;
    auto queue = std::make_unique<RebuildQueue>(RebuildLimits{1, 1000}, std::function<void()>{});
    queue->submit(heldJob(0, 1, gate));
    for (std::uint64_t id = 1; id <= 3; ++id) {
        queue->submit(RebuildJob{id, 1, [&laterRan] {
                                     ++laterRan;
                                     return RebuildResult{};
                                 }});
    }
    ASSERT_EQ(gate.holdingOnce(1), 1);

    std::jthread destroying([&queue] { queue.reset(); });
    std::this_thread::sleep_for(200ms);  // the destructor is waiting for the running job now
    gate.open();
    destroying.join();

    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(laterRan.load(), 0);
}

TEST(RebuildQueue, DefaultsToAFewWorkersAndAQuarterGibibyte) {
    const RebuildLimits limits;
    EXPECT_GE(limits.workers, 1u);
    EXPECT_LE(limits.workers, 4u);
    EXPECT_EQ(limits.memoryBytes, 256ull * 1024 * 1024);
}
