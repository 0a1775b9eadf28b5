// Chosen deltas ─► the staged ones set aside ─► sorted by file and offset
// ─► joined into runs while gaps are small and the run short enough. See
// delta_run_plan.h.
#include "chunks/delta_run_plan.h"

#include <algorithm>

namespace {

// Staged bytes beyond the length count as none: length 100 with 120 staged gives 0, so the whole
// delta is fetched.
std::uint64_t usableStaged(const ChosenDelta& delta) { return delta.staged <= delta.length ? delta.staged : 0; }

bool joins(const DeltaRun& run, const std::vector<ChosenDelta>& deltas, const ChosenDelta& next,
           const DeltaRunLimits& limits) {
    const ChosenDelta& first = deltas[run.deltas.front()];
    const std::uint64_t end = next.offset + next.length;
    // With run [0,1000), a delta at 1500 of length 500 in the same file joins when the 500-byte
    // gap ≤ gapBytes and 2000 − 0 ≤ maxBytes; a delta starting before run.end overlaps and starts
    // its own run.
    return next.file == first.file && usableStaged(next) == 0 && next.offset >= run.end &&
           next.offset - run.end <= limits.gapBytes && end - run.start <= limits.maxBytes;
}

}  // namespace

std::uint64_t deltaBytesToFetch(const ChosenDelta& delta) { return delta.length - usableStaged(delta); }

DeltaRunPlan planDeltaRuns(const std::vector<ChosenDelta>& deltas, const DeltaRunLimits& limits) {
    DeltaRunPlan plan;
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < deltas.size(); ++at) {
        // Nothing left to fetch, so no request is made for this delta.
        if (deltaBytesToFetch(deltas[at]) == 0) {
            plan.staged.push_back(at);
        } else {
            order.push_back(at);
        }
    }
    // The stable sort keeps input order among deltas with equal file and offset.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return deltas[a].file != deltas[b].file ? deltas[a].file < deltas[b].file
                                                : deltas[a].offset < deltas[b].offset;
    });
    for (const std::size_t at : order) {
        const ChosenDelta& delta = deltas[at];
        if (!plan.runs.empty() && joins(plan.runs.back(), deltas, delta, limits)) {
            plan.runs.back().end = delta.offset + delta.length;
            plan.runs.back().deltas.push_back(at);
            continue;
        }
        // A new run begins after the staged bytes: offset 4096 with 1000 staged starts at 5096.
        plan.runs.push_back(DeltaRun{delta.offset + usableStaged(delta), delta.offset + delta.length, {at}});
    }
    return plan;
}
