#pragma once
// The stale files a pass rebuilds from binary deltas, beside the chunked
// and the whole-file transfers on the same engine:
//
//   stale entries the delta index lists as this release's version
//     ─► the installed copy read once (length, CRC-32, SHA-256) ─► the
//        delta whose base it is exactly; none ─► refused before anything is
//        fetched (one log line per reason for the pass), chunks or whole
//     ─► taken when it is fewer bytes than the chunks' plan and the whole
//        file (the chunk plan waits, parked, meanwhile)
//     ─► runs of neighbouring deltas, one single range each (delta_runs.h),
//        each delta staged (resumed across runs, a 200 answer's slices taken)
//     ─► handed to the rebuild queue the moment it is staged, mid-run:
//        rebuilt and checked on a worker (chunks/delta_rebuild_job.h) while
//        the transfers go on; the worker touches only that file's staging
//     ─► its result taken here, on the pass thread ─► install batch
//   any later refusal ─► logged (per file; a run's failure once for its
//        files), that file by its chunks or whole
//
// A rerun finds the staged delta bytes and asks only for the rest; the new
// file is rebuilt whole every time, and only a verified one is installed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/delta_index.h"
#include "install/install_batch.h"
#include "chunks/rebuild_queue.h"
#include "install/staging_area.h"
#include "pass/chunked_entries.h"
#include "pass/delta_runs.h"
#include "pass/pass_progress.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

// The stale entry may be rebuilt from a delta: its line has the SHA-256 a
// delta's output must match, and an installed copy exists to apply it to.
bool mayGoByDelta(const StaleEntry& entry);

// What the pass loop must act on.
struct DeltaOutcome {
    enum class Kind {
        Arrived,   // delta bytes staged: they count as done now
        FileDone,  // a file rebuilt and verified: count its bytes as done
        Install,   // the verified file for the install batch
        FallBack,  // the delta was not used: by its chunks or whole after all
    };
    Kind kind = Kind::FileDone;
    std::size_t entry = 0;
    VerifiedFile file;               // Install
    std::uint64_t plannedBytes = 0;  // Arrived, FileDone, FallBack (what is still counted for it)
    std::uint64_t fetchedBytes = 0;  // FallBack: delta bytes that came before
};

class DeltaEntries {
public:
    // Chooses at once (reading the installed copies concerned), weighing
    // each delta against what chunked would fetch; without an index nothing
    // is taken. The caller parks the chunk plans of the entries taken.
    DeltaEntries(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                 const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass,
                 const ChunkedEntries& chunked);
    ~DeltaEntries();
    DeltaEntries(const DeltaEntries&) = delete;
    DeltaEntries& operator=(const DeltaEntries&) = delete;

    // The entry goes by delta unless a FallBack outcome says otherwise.
    bool takes(std::size_t entry) const { return jobOf_.count(entry) != 0; }
    // The delta bytes still to fetch for it.
    std::uint64_t bytesToFetch(std::size_t entry) const;
    // The entries it took, in manifest order.
    std::vector<std::size_t> taken() const;

    // Takes the result of one of its own requests; false for any other.
    bool handle(const TransferResult& result);

    // Starts requests, rebuilds what arrived and says what the loop must do.
    std::vector<DeltaOutcome> advance();

    // More can be done without waiting for the network or a rebuild.
    bool hasWork() const { return workPending_; }
    // Nothing left: no run, no rebuild, every file ended.
    bool idle() const;
    std::size_t unfinished() const;

    // The files whose deltas are arriving now.
    void addInFlight(std::vector<FileInFlight>& files) const;

    // Requests for delta runs this pass (retries not counted).
    std::size_t runRequests() const { return runs_ ? runs_->runsStarted() : 0; }

    // Keeps the staged delta bytes of files that neither were rebuilt nor
    // went another way, for a rerun.
    void keepUnfinished(StagingArea& staging) const;

private:
    struct Job;

    void choose(const std::vector<StaleEntry>& entries, const DeltaIndex& index, const ChunkedEntries& chunked);
    void planRuns();
    void submit(std::size_t index);
    void takeStaged(std::vector<DeltaOutcome>& outcomes);
    void takeRunFailures(std::vector<DeltaOutcome>& outcomes);
    void takeRebuilds(std::vector<DeltaOutcome>& outcomes);
    void rebuilt(std::size_t index, const RebuildResult& result, std::vector<DeltaOutcome>& outcomes);
    void fallBack(std::size_t index, std::vector<DeltaOutcome>& outcomes);
    bool rebuildsPending() const { return rebuilds_ && rebuilds_->unfinished() != 0; }

    TransferEngine& engine_;
    RequestIds& ids_;
    const StagingArea& staging_;
    const StaleEntrySettings& pass_;
    std::vector<Job> jobs_;
    std::map<std::size_t, std::size_t> jobOf_;  // entry -> job
    std::unique_ptr<DeltaRuns> runs_;           // made once the jobs are chosen
    std::vector<std::size_t> toSubmit_;         // staged by an earlier pass
    bool workPending_ = false;
    // Last: destroyed first, so no rebuild outlives what the pass tidies.
    std::unique_ptr<RebuildQueue> rebuilds_;
};
