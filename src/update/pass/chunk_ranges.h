#pragma once
// The missing chunks of the chunk jobs, fetched as single ranges of their
// packed files:
//
//   chunk wanted by a job ─► queued once, whoever else wants it
//   queued chunks still wanted ─► by packed file into ranges (range_plan.h)
//     ─► a few in flight at a time, each through a range sink into the
//        chunk sinks of its segments ─► staged, or the jobs that want it
//        told to fall back
//   a failed range ─► the retry policy ─► asked again, or its chunks failed
//   a range answered with the whole file ─► the job whose packed file it is
//        takes it (whole_answer.h) and goes whole from there
//
// A chunk nobody wants any more goes back to the queue instead of failing.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chunks/chunk_plan.h"
#include "chunks/chunk_sink.h"
#include "chunks/range_sink.h"
#include "install/staging_area.h"
#include "pass/chunk_job.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

class ChunkRanges {
public:
    // jobs: the chunk jobs, never resized while their chunks are fetched.
    ChunkRanges(TransferEngine& engine, RequestIds& ids, const StagingArea& staging, const StaleEntrySettings& pass,
                std::vector<ChunkJob>& jobs);
    ~ChunkRanges();
    ChunkRanges(const ChunkRanges&) = delete;
    ChunkRanges& operator=(const ChunkRanges&) = delete;

    enum class Want {
        Added,         // asked for the first time: queued
        Known,         // queued, in flight or staged already
        FailedBefore,  // its fetch failed: the job falls back (told by takeFailures())
    };

    // The job is planned: its packed file may answer a range whole, and the
    // chunks it fetches are wanted.
    void addJob(std::size_t job);
    Want want(const IndexedChunk& chunk, std::size_t job);
    // An unparked job's chunk, queued again when it is not staged or failed.
    void wantAgain(const IndexedChunk& chunk, std::size_t job);
    bool arrived(const ChunkName& name) const;

    // Plans the queued chunks into ranges and starts them while there is room.
    void request();
    // Takes the result of one of its requests: true when a range ended
    // (not asked again), so its jobs may move on.
    bool handle(const TransferResult& result);
    // Requests nobody waits for any more are refused as their answer starts.
    void abandonUnwanted();

    // The jobs to fall back, and why, found since the last take.
    std::vector<std::pair<std::size_t, std::string>> takeFailures() { return std::exchange(failedJobs_, {}); }
    bool hasFailures() const { return !failedJobs_.empty(); }
    // Packed bytes of the chunks arriving now, by job (a chunk several jobs
    // want counts for each), and since when the oldest of their ranges is
    // in flight.
    struct Arriving {
        std::uint64_t bytes = 0;
        TransferClock::time_point since;
    };
    std::map<std::size_t, Arriving> arriving() const;

    // Nothing planned, in flight or to tell.
    bool idle() const { return requests_.empty() && ranges_.empty() && failedJobs_.empty(); }

private:
    struct Fetch;
    struct Range;

    void planRanges();
    void planFileRanges(const std::string& url, const std::vector<ChunkName>& names);
    void start(Range range);
    bool wanted(const Range& range) const;
    bool anyLiveUser(const Fetch& fetch) const;
    bool retry(const TransferResult& result, Range& range);
    void takeWholeAnswer(const Range& range);
    void chunkArrived(Fetch& fetch, std::string failure, const std::string& rangeFailure, const ChunkJob* spared);
    void chunkFailed(Fetch& fetch, const std::string& reason, const ChunkJob* spared);
    const ChunkJob* wholeAnswerOwner(const Range& range) const;
    WholeAnswer* offeredWholeAnswer(const std::string& url);

    TransferEngine& engine_;
    RequestIds& ids_;
    const StagingArea& staging_;
    const StaleEntrySettings& pass_;
    std::vector<ChunkJob>& jobs_;
    std::map<std::string, std::size_t> jobOfUrl_;  // packed file -> job
    std::unordered_map<ChunkName, Fetch, ChunkNameHash> fetches_;
    std::deque<ChunkName> queue_;              // chunks to request, in file order
    std::deque<Range> ranges_;                 // planned, not yet asked for
    std::map<std::uint64_t, Range> requests_;  // in flight, by request id
    // Failures found (a chunk that failed), told by takeFailures().
    std::vector<std::pair<std::size_t, std::string>> failedJobs_;
};
