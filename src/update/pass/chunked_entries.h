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
// An installed file that an assembly still reads is not replaced until the
// reading is done (held back from the install batch), so a file renamed or
// moved into another in the same release is copied, not fetched. Fetched
// chunks stay in the staging area for a rerun until their file is installed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunks/chunk_plan.h"
#include "chunks/chunk_sink.h"
#include "chunks/chunked_entry.h"
#include "chunks/whole_answer.h"
#include "format/chunk_index.h"
#include "install/install_batch.h"
#include "install/staging_area.h"
#include "pass/pass_progress.h"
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
    ChunkedEntries(TransferEngine& engine, const StagingArea& staging,
                   const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass);
    ~ChunkedEntries();
    ChunkedEntries(const ChunkedEntries&) = delete;
    ChunkedEntries& operator=(const ChunkedEntries&) = delete;

    // The entry was planned by chunks: the pass starts it only when a
    // FetchWhole outcome says so.
    bool takes(std::size_t entry) const { return jobOf_.count(entry) != 0; }
    // The packed bytes the entry's chunks come to.
    std::uint64_t bytesToFetch(std::size_t entry) const;

    // Takes the result of one of its own requests; false for any other.
    bool handle(const TransferResult& result);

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
    struct Job;
    struct Fetch;
    struct Range;
    enum class Want {
        Added,         // asked for the first time: queued
        Known,         // queued, in flight or staged already
        FailedBefore,  // its fetch failed: the job falls back (told by advance())
    };

    // Select the targets, plan them, keep the cheaper, register the jobs.
    void plan(const std::vector<StaleEntry>& entries, const ChunkIndex& index);
    void addKeptLists(LocalChunkSearch& search) const;
    void keepCheaperPlans(const std::vector<StaleEntry>& entries,
                          const std::vector<ChunkTarget>& targets);
    void registerJobs();
    Want want(const IndexedChunk& chunk, std::size_t job);
    void request();
    void stepAssemblies(std::vector<ChunkedOutcome>& outcomes);
    void stepAssembly(std::size_t index, std::uint64_t& budget,
                      std::vector<ChunkedOutcome>& outcomes);
    bool refetch(std::size_t index, std::vector<ChunkedOutcome>& outcomes);
    bool startAssembly(Job& job);
    void assembled(std::size_t index, std::vector<ChunkedOutcome>& outcomes);
    void fallBack(std::size_t index, const std::string& reason,
                  std::vector<ChunkedOutcome>& outcomes);
    void stopReading(Job& job, std::vector<ChunkedOutcome>& outcomes);
    void planRanges();
    bool wanted(const Range& range) const;
    bool retry(const TransferResult& result, Range& range);
    static std::string rangeFailure(const TransferResult& result, const Range& range);
    void chunkArrived(Fetch& fetch, std::string failure, const std::string& rangeFailure,
                      const Job* spared);
    void chunkFailed(Fetch& fetch, const std::string& reason, const Job* spared);
    const Job* wholeAnswerOwner(const Range& range) const;
    WholeAnswer* offeredWholeAnswer(const std::string& url);
    bool arrived(const ChunkName& name) const;
    bool live(std::size_t job) const;

    TransferEngine& engine_;
    const StagingArea& staging_;
    const StaleEntrySettings& pass_;
    ChunkPlans plans_;
    std::vector<Job> jobs_;
    std::map<std::size_t, std::size_t> jobOf_;  // entry -> job
    std::map<std::string, std::size_t> jobOfUrl_;  // packed file -> job
    std::unordered_map<ChunkName, Fetch, ChunkNameHash> fetches_;
    std::deque<ChunkName> queue_;  // chunks to request, in file order
    std::deque<Range> ranges_;     // planned, not yet asked for
    std::map<std::uint64_t, Range> requests_;  // in flight, by request id
    std::uint64_t nextRequestId_;
    // Unfinished jobs reading each installed source, and installs held back.
    std::vector<int> readers_;
    std::map<std::string, std::uint32_t> sourceByName_;
    std::vector<VerifiedFile> held_;
    // Failures found outside advance() (a chunk that failed), told there.
    std::vector<std::pair<std::size_t, std::string>> failedJobs_;
    // Installs a drop() let go, told by advance().
    std::vector<ChunkedOutcome> released_;
    bool workPending_ = false;
};
