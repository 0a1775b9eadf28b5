// attempt ─► held? ─► pause (50 ms, doubling to 500 ms) ─► attempt again,
// until it is not held or the budget is spent; each name logged once.
#include "install/held_file_retry.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "report/dated_log.h"

namespace {

constexpr std::chrono::milliseconds kFirstPause{50};
constexpr std::chrono::milliseconds kLongestPause{500};

// A name is told once, however often it is held.
void logFirstWait(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!told.insert(name).second) {
            return;
        }
    }
    appendLog("File in use, retrying: " + name);
}

}  // namespace

FileAttempt retryWhileHeld(const std::string& name, const std::function<FileAttempt()>& attempt,
                           std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        const FileAttempt outcome = attempt();
        const auto now = std::chrono::steady_clock::now();
        if (outcome != FileAttempt::Held || now >= deadline) {
            return outcome;
        }
        logFirstWait(name);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}
