#pragma once
// The stale files a pass fetches by chunks rather than whole, side by side
// with the whole-file transfers on the same engine:
//
//   stale entries the index lists (size and CRC as in the manifest)
//     ─► chunk plan: what is local, what to fetch; chunks only when that
//        is fewer bytes than the whole file
//     ─► missing chunks, each once, a few in flight at a time, each through
//        a chunk sink (inflate, BLAKE2b-256) into the staging area
//     ─► assembly in file order (local chunks copied, fetched ones written)
//     ─► entry verdict, as for a whole file (length, CRC-32, SHA-256)
//     ─► install batch
//   any inconsistency ─► that file fetched whole, the reason logged once
//   a range answered with the whole file ─► staged where the whole-file
//        transfer resumes from, which then checks it as a whole file
//   an entry a delta may rebuild (delta_entries.h) ─► its plan parked:
//        dropped once the delta rebuilt it, taken up if the delta fails
//
// The parts: the plan (chunk_planning.h), the ranges that fetch the missing
// chunks (chunk_ranges.h), the installs held back while an assembly still
// reads the installed copy they replace (held_installs.h); here the jobs'
// course: assembly, verdict, falling back, parking. Fetched chunks stay in
// the staging area for a rerun until their file is installed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chunks/chunk_plan.h"
#include "install/install_batch.h"
#include "install/staging_area.h"
#include "pass/chunk_job.h"
#include "pass/chunk_ranges.h"
#include "pass/held_installs.h"
#include "pass/pass_progress.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

// What the pass loop must act on.
struct ChunkedOutcome {
    enum class Kind {
        FileDone,     // a chunked file verified: count its bytes as done
        Install,      // a verified file may go into the install batch
        FetchWhole,   // fetch this entry whole after all
        MoreToFetch,  // a local chunk changed: bytes added to fetch
    };
    Kind kind = Kind::FileDone;
    std::size_t entry = 0;
    VerifiedFile file;               // Install
    std::uint64_t plannedBytes = 0;  // FileDone, FetchWhole, MoreToFetch
    std::uint64_t fetchedBytes = 0;  // FetchWhole: chunk bytes that came before
};

class ChunkedEntries {
public:
    // Plans at once (reading the installed copies of the files concerned);
    // without an index nothing is taken.
    ChunkedEntries(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                   const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass);
    ChunkedEntries(const ChunkedEntries&) = delete;
    ChunkedEntries& operator=(const ChunkedEntries&) = delete;

    // The entry was planned by chunks: the pass starts it only when a
    // FetchWhole outcome says so.
    bool takes(std::size_t entry) const { return jobOf_.count(entry) != 0; }
    // The packed bytes the entry's chunks come to.
    std::uint64_t bytesToFetch(std::size_t entry) const;

    // Takes the result of one of its own range requests.
    void handle(const TransferResult& result);

    // Starts requests, moves assemblies on a bounded step and says what
    // the loop must do.
    std::vector<ChunkedOutcome> advance();

    // More can be done without waiting for the network.
    bool hasWork() const { return workPending_; }
    // Nothing left: every file ended, no request of its own in flight.
    bool idle() const;
    // The files planned by chunks that have not ended.
    std::size_t unfinished() const;

    // A delta may rebuild the entry: its chunks wait (parked) until unpark()
    // (the delta failed: true when the entry is by chunks) or drop() (the
    // delta rebuilt it: nothing of it is fetched or read any more).
    void park(std::size_t entry);
    bool unpark(std::size_t entry);
    void drop(std::size_t entry);

    // A verified file whose installed copy an assembly still reads is held
    // (true) and handed back as Install once the reading is done.
    bool holdInstall(const VerifiedFile& file);

    void addInFlight(std::vector<FileInFlight>& files) const;

    // Marks the staged chunks of files not installed by chunks as needed,
    // so a rerun fetches only what is still missing.
    void keepUnfinished(StagingArea& staging) const;

private:
    void registerJobs();
    void stepAssemblies(std::vector<ChunkedOutcome>& outcomes);
    void stepAssembly(std::size_t index, std::uint64_t& budget, std::vector<ChunkedOutcome>& outcomes);
    bool refetch(std::size_t index, std::vector<ChunkedOutcome>& outcomes);
    bool startAssembly(ChunkJob& job);
    void assembled(std::size_t index, std::vector<ChunkedOutcome>& outcomes);
    void fallBack(std::size_t index, const std::string& reason, std::vector<ChunkedOutcome>& outcomes);
    void stopReading(ChunkJob& job, std::vector<ChunkedOutcome>& outcomes);

    const StagingArea& staging_;
    const StaleEntrySettings& pass_;
    ChunkPlans plans_;
    std::vector<ChunkJob> jobs_;
    std::map<std::size_t, std::size_t> jobOf_;  // entry -> job
    ChunkRanges ranges_;
    HeldInstalls held_;
    // Installs a drop() let go, told by advance().
    std::vector<ChunkedOutcome> released_;
    bool workPending_ = false;
};
