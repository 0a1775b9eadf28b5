#pragma once
// Fetches that start while later lines of the manifest are still checked:
//
//   checking thread: each line checked ─► CheckFeed: the first stale
//     entries, whether any file was current, the most the pass could stage
//     (its stale entries so far and every line not yet checked)
//   pass thread: CheckFeed ─► the first stale entries, in manifest order,
//     started whole once each is sure to go whole (small, or not in the
//     chunk index) and all the pass could stage is sure to fit
//     ─► what ends is kept, untouched, for the stale entry run
//
// An entry that may go by chunks or by delta, or a name listed again, ends
// the early starts; it and all after it start in the run, so requests keep
// the manifest's order. When the checks end the pass decides as before
// (free space for what is stale, the chunk and delta indexes) and the run
// takes over.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "format/chunk_index.h"
#include "install/staging_area.h"
#include "pass/request_ids.h"
#include "pass/site_indexes.h"
#include "pass/stale_entries.h"
#include "pass/stale_entry.h"
#include "pass/whole_file_transfers.h"
#include "transfer/transfer_engine.h"

// The stale entry may be fetched by chunks: it is big enough, and an
// installed file (its old copy among them) may hold some of them.
bool mayGoByChunks(const StaleEntry& entry, bool anyInstalled);

// What the checking thread has found so far, for the pass thread.
class CheckFeed {
public:
    struct Found {
        std::vector<StaleEntry> stale;  // new since the last take
        std::uint64_t mostToStage = 0;
        bool anyCurrent = false;
        bool finished = false;
    };

    // Checking thread: before the first line, the most every line could
    // stage, and how many stale entries the pass thread may start early
    // (only those are handed over).
    void begin(std::uint64_t mostToStage, std::size_t wanted);
    void stale(const StaleEntry& entry);
    // A line checked: what it can no longer stage (all of it unless it is
    // stale), and whether a file was current so far.
    void checked(std::uint64_t noLongerStaged, bool anyCurrent);
    // Last, whatever happened.
    void finish();

    // Pass thread: what was found since the last take, once something was
    // or wait has passed.
    Found take(std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StaleEntry> stale_;
    std::size_t wanted_ = 0;
    std::size_t handedOver_ = 0;
    std::uint64_t mostToStage_ = UINT64_MAX;  // nothing known before begin
    bool anyCurrent_ = false;
    bool finished_ = false;
};

class EarlyFetches {
public:
    EarlyFetches(TransferEngine& engine, RequestIds& ids, StagingArea& staging, const StaleEntrySettings& pass,
                 SiteChunkIndex& chunkIndex);

    // How many stale entries it may start early (the checks hand over no more).
    std::size_t wanted() const { return maxInFlight_; }
    // Until the checks finish: starts what may start, keeps what ends.
    void runWhileChecking(CheckFeed& feed);
    // The pass stops before its run: nothing more is asked, the bytes staged
    // so far kept for a resume.
    void abandon();
    // The head start the run continues from.
    EarlyStart& head() { return head_; }

private:
    enum class Decision { Start, NotYet, Never };

    void startWhatMay(const CheckFeed::Found& found);
    Decision decide(const StaleEntry& entry, const CheckFeed::Found& found);
    static bool allFits(std::uint64_t mostToStage);

    TransferEngine& engine_;
    SiteChunkIndex& chunkIndex_;  // asked once, with no transfer in flight
    WholeFileTransfers transfers_;
    bool deltasMayBeListed_;
    EarlyStart head_;
    // The stale entries handed over; a deque keeps the address a started
    // transfer holds.
    std::deque<StaleEntry> found_;
    std::size_t maxInFlight_ = 1;
    bool anyCurrent_ = false;  // so far
    bool stopped_ = false;
};
