// Lines checked on the other thread in, through CheckFeed; the first stale
// entries started whole out, what ends kept for the run. See
// early_fetches.h.
#include "pass/early_fetches.h"

#include "base/stdio_file.h"
#include "format/content_chunker.h"
#include "install/free_space.h"
#include "pass/delta_entries.h"

namespace {

// How long the pass thread waits on the engine or the checks at a time: a
// stale entry found meanwhile starts at most this late.
constexpr std::chrono::milliseconds kLoopWait{20};

}  // namespace

bool mayGoByChunks(const StaleEntry& entry, bool anyInstalled) {
    if (entry.checkWhenStarted || (entry.unpackedSize < chunking::kAverageChunk &&
                                   entry.packedSize < chunking::kAverageChunk)) {
        return false;
    }
    return anyInstalled || static_cast<bool>(FileHandle(openFile(entry.name(), "rb")));
}

void CheckFeed::begin(std::uint64_t mostToStage, std::size_t wanted) {
    const std::lock_guard<std::mutex> lock(mutex_);
    mostToStage_ = mostToStage;
    wanted_ = wanted;
}

void CheckFeed::stale(const StaleEntry& entry) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (handedOver_ == wanted_) {
            return;  // a manifest may list 100,000: no copies of those
        }
        ++handedOver_;
        stale_.push_back(entry);
    }
    changed_.notify_one();
}

void CheckFeed::checked(std::uint64_t noLongerStaged, bool anyCurrent) {
    const std::lock_guard<std::mutex> lock(mutex_);
    mostToStage_ -= std::min(mostToStage_, noLongerStaged);
    anyCurrent_ = anyCurrent;
}

void CheckFeed::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_one();
}

CheckFeed::Found CheckFeed::take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return finished_ || !stale_.empty(); });
    Found found;
    found.stale = std::move(stale_);
    stale_.clear();
    found.mostToStage = mostToStage_;
    found.anyCurrent = anyCurrent_;
    found.finished = finished_;
    return found;
}

EarlyFetches::EarlyFetches(TransferEngine& engine, RequestIds& ids, StagingArea& staging,
                           const StaleEntrySettings& pass, SiteChunkIndex& chunkIndex)
    : engine_(engine),
      chunkIndex_(chunkIndex),
      transfers_(engine, ids, staging, pass),
      deltasMayBeListed_(pass.deltasMayBeListed),
      maxInFlight_(static_cast<std::size_t>(pass.maxInFlight > 0 ? pass.maxInFlight : 1)) {
    head_.transfers = &transfers_;
}

void EarlyFetches::runWhileChecking(CheckFeed& feed) {
    for (;;) {
        // With transfers in flight the engine does the waiting.
        const CheckFeed::Found found = feed.take(engine_.idle() ? kLoopWait : std::chrono::milliseconds(0));
        for (const StaleEntry& entry : found.stale) {
            found_.push_back(entry);
        }
        anyCurrent_ = found.anyCurrent;
        if (found.finished) {
            return;
        }
        startWhatMay(found);
        if (!engine_.idle()) {
            for (TransferResult& result : engine_.run(kLoopWait)) {
                head_.results.push_back(std::move(result));
            }
        }
    }
}

void EarlyFetches::startWhatMay(const CheckFeed::Found& found) {
    while (!stopped_ && head_.started < found_.size() && transfers_.size() < maxInFlight_) {
        const StaleEntry& entry = found_[head_.started];
        const Decision decision = decide(entry, found);
        if (decision == Decision::Never) {
            stopped_ = true;
        }
        if (decision != Decision::Start) {
            return;
        }
        std::optional<EndedEntry> ended = transfers_.start(head_.started, entry);
        if (ended) {
            head_.ended.push_back(std::move(*ended));
        }
        ++head_.started;
    }
}

EarlyFetches::Decision EarlyFetches::decide(const StaleEntry& entry, const CheckFeed::Found& found) {
    if (entry.checkWhenStarted) {
        return Decision::Never;  // checked again once the earlier entries are in place
    }
    if (!allFits(found.mostToStage)) {
        return Decision::NotYet;
    }
    if (deltasMayBeListed_ && mayGoByDelta(entry)) {
        return Decision::Never;  // the run weighs its delta
    }
    const bool small = !mayGoByChunks(entry, true);
    if (small) {
        return Decision::Start;
    }
    // Asked alone, as before any file, and only when the pass would ask
    // after the checks anyway: what is current now still is then.
    if (!chunkIndex_.asked() && (!engine_.idle() || !mayGoByChunks(entry, anyCurrent_))) {
        return Decision::NotYet;
    }
    const ChunkIndex* index = chunkIndex_.ask(head_.results);
    if (index != nullptr && index->files.count(entry.name()) != 0) {
        return Decision::Never;  // the run plans its chunks
    }
    return Decision::Start;
}

// Everything stale so far, and every unchecked line taken as stale, fits
// in the free space: the check after the checks cannot fail for want of it.
bool EarlyFetches::allFits(std::uint64_t mostToStage) {
    const std::optional<std::uint64_t> free = freeSpaceOf(".");
    return !free || mostToStage <= *free;
}

void EarlyFetches::abandon() {
    engine_.abandonAll();
    transfers_.leaveAll();
    head_.results.clear();
    head_.ended.clear();
}
