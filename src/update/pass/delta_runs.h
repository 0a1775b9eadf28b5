#pragma once
// The chosen deltas of a pass fetched as few single ranges as their delta
// files allow, each delta staged in a file of its own:
//
//   chosen deltas (delta file, offset, length, bytes staged before)
//     ─► staged whole already: no fetch (stagedBefore)
//     ─► runs of neighbouring deltas (chunks/delta_run_plan.h)
//     ─► a few runs in flight at a time, each one request through a
//        DeltaRunSink (chunks/delta_run_sink.h); a delta file's later runs
//        wait until its first answer says whether the server honours ranges
//     ─► each delta handed on as soon as its last byte is staged, mid-run
//        (takeStaged), or failed with the run's reason (takeFailures)
//   a failed run ─► the retry policy ─► asked again from its first delta
//        not staged, or its deltas not staged failed
//   a delta file answered whole (200) ─► its runs not yet started joined
//        into one, so one more whole answer serves them all
//
// Kills: every staged delta stays staged; the next pass's plan starts its
// run at the delta that was cut off, from its staged bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunks/delta_run_plan.h"
#include "chunks/delta_run_sink.h"
#include "pass/request_ids.h"
#include "transfer/transfer_engine.h"

struct DeltaFetch {
    std::string url;         // of its delta file
    std::string stagedPath;  // where its bytes are staged
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t stagedBefore = 0;  // by an earlier run (more than length: none)
};

// Deltas whose run ended short of them, and why (one line for them all).
struct DeltaRunFailure {
    std::vector<std::size_t> deltas;
    std::string reason;
};

class DeltaRuns {
public:
    DeltaRuns(TransferEngine& engine, RequestIds& ids, int maxInFlight, std::vector<DeltaFetch> deltas,
              const DeltaRunLimits& limits = {});
    ~DeltaRuns();
    DeltaRuns(const DeltaRuns&) = delete;
    DeltaRuns& operator=(const DeltaRuns&) = delete;

    // The deltas an earlier run staged whole: nothing is asked for them.
    const std::vector<std::size_t>& stagedBefore() const { return stagedBefore_; }

    // Starts runs while there is room.
    void request();
    // Takes the result of one of its requests; false for any other.
    bool handle(const TransferResult& result);
    // Looks at the runs in flight: deltas staged meanwhile, answers begun.
    void look();

    // The deltas staged since the last take, in the order they were staged.
    std::vector<std::size_t> takeStaged() { return std::exchange(staged_, {}); }
    std::vector<DeltaRunFailure> takeFailures() { return std::exchange(failures_, {}); }
    bool hasNews() const { return !staged_.empty() || !failures_.empty(); }

    // Nothing planned, in flight or to tell.
    bool idle() const;

    // A delta being staged now: its bytes this pass so far, and since when
    // its run is in flight.
    struct Arriving {
        std::size_t delta = 0;
        std::uint64_t bytes = 0;
        TransferClock::time_point since;
    };
    // The first delta not yet staged of each run in flight (the later ones
    // have no bytes yet: a run's bytes come in order).
    void addArriving(std::vector<Arriving>& arriving) const;
    // Bytes of the delta this pass fetched, so far.
    std::uint64_t fetchedNow(std::size_t delta) const;

    // Requests this pass asked for (retries not counted).
    std::size_t runsStarted() const { return runsStarted_; }

private:
    struct Run;
    enum class Answers { Unknown, Ranges, Whole };

    void plan(const DeltaRunLimits& limits);
    void place(Run& run);
    bool mayStart(const Run& run) const;
    void start(Run& run);
    void handOn(Run& run);
    void learnAnswer(const std::string& url, bool whole);
    void joinWaitingRuns(const std::string& url);
    bool retry(const TransferResult& result, Run& run);
    void fail(Run& run, const std::string& reason);

    TransferEngine& engine_;
    RequestIds& ids_;
    const std::size_t window_;
    std::vector<DeltaFetch> deltas_;
    std::vector<std::size_t> stagedBefore_;
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<std::pair<Run*, std::size_t>> placeOf_;  // by delta: its run and place in it
    std::vector<Run*> waiting_;            // planned, not yet asked for
    std::map<std::uint64_t, Run*> requests_;  // in flight, by request id
    std::map<std::string, Answers> answers_;  // by delta file
    std::vector<std::size_t> staged_;
    std::vector<DeltaRunFailure> failures_;
    std::size_t runsStarted_ = 0;
};
