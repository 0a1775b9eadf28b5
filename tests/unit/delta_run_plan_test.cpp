// The runs of deltas asked for in one request each, as a table: what joins,
// what splits, what resumes and what needs no fetch at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/delta_run_plan.h"

namespace {

// One run the plan should give: bytes [start, end) fetched in one request, and the indexes into
// the input list of the deltas it serves, in plan order.
struct ExpectedRun {
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::size_t> deltas;
};

// Builds a delta of file (default "a") at offset with length bytes, staged of them already held;
// the argument order differs from ChosenDelta's field order.
ChosenDelta delta(std::uint64_t offset, std::uint64_t length, std::uint64_t staged = 0, std::string file = "a") {
    return ChosenDelta{std::move(file), offset, length, staged};
}

}  // namespace

TEST(DeltaRunPlan, JoinsNeighboursWhileGapsAreSmallAndResumesStagedOnes) {
    struct Case {
        const char* what;
        std::vector<ChosenDelta> deltas;
        DeltaRunLimits limits;
        std::vector<ExpectedRun> runs;
        std::vector<std::size_t> staged;
    };
    // The first limit is the largest gap fetched between deltas, the second the size a run may
    // reach. With 100, delta(0,50) and delta(150,10) leave a gap of exactly 100 and join into
    // [0,160), while a start at 151 splits; 400+400 fits in 1000 but a third 400 would make 1200,
    // so it starts a new run.
    const DeltaRunLimits gap100{100, 1000};
    // A staged delta starts its run at offset plus staged, e.g. delta(50,50,20) gives 70, and is
    // not joined to what came before. A fully staged or empty delta goes into staged instead of a
    // run. Staged bytes past the length count as zero, so delta(50,50,60) is fetched whole. A
    // delta that overlaps the run so far starts a new one, yet the next delta may still join it:
    // [40,60) and [60,65) give [40,65).
    const std::vector<Case> cases = {
        {"nothing chosen", {}, gap100, {}, {}},
        {"one delta", {delta(2, 50)}, gap100, {{2, 52, {0}}}, {}},
        {"back to back", {delta(0, 50), delta(50, 30), delta(80, 10)}, gap100, {{0, 90, {0, 1, 2}}}, {}},
        {"a gap at the limit is fetched", {delta(0, 50), delta(150, 10)}, gap100, {{0, 160, {0, 1}}}, {}},
        {"a gap past it splits", {delta(0, 50), delta(151, 10)}, gap100, {{0, 50, {0}}, {151, 161, {1}}}, {}},
        {"no gap allowed", {delta(0, 50), delta(51, 10)}, DeltaRunLimits{0, 1000},
         {{0, 50, {0}}, {51, 61, {1}}}, {}},
        {"sorted by file, then offset",
         {delta(300, 10, 0, "b"), delta(60, 10), delta(0, 50, 0, "b"), delta(0, 60)}, gap100,
         {{0, 70, {3, 1}}, {0, 50, {2}}, {300, 310, {0}}}, {}},
        {"another file never joins, however near",
         {delta(0, 50, 0, "a"), delta(50, 10, 0, "b")}, gap100, {{0, 50, {0}}, {50, 60, {1}}}, {}},
        {"a run stops at the size limit", {delta(0, 400), delta(400, 400), delta(800, 400)}, gap100,
         {{0, 800, {0, 1}}, {800, 1200, {2}}}, {}},
        {"one delta above the limit still goes", {delta(0, 1500), delta(1500, 10)}, gap100,
         {{0, 1500, {0}}, {1500, 1510, {1}}}, {}},
        {"a staged delta starts its own run from its bytes, later ones join it",
         {delta(0, 50), delta(50, 50, 20), delta(100, 10)}, gap100, {{0, 50, {0}}, {70, 110, {1, 2}}}, {}},
        {"the size limit counts from where the resumed run starts",
         {delta(0, 600, 500), delta(600, 900)}, gap100, {{500, 1500, {0, 1}}}, {}},
        {"a fully staged delta needs no fetch, and its neighbours still join",
         {delta(0, 50), delta(50, 50, 50), delta(100, 10)}, gap100, {{0, 110, {0, 2}}}, {1}},
        {"staged bytes beyond the delta count as none",
         {delta(0, 50), delta(50, 50, 60)}, gap100, {{0, 100, {0, 1}}}, {}},
        {"an empty delta needs no fetch", {delta(10, 0)}, gap100, {}, {0}},
        {"the same delta twice: never joined", {delta(0, 50), delta(0, 50)}, gap100,
         {{0, 50, {0}}, {0, 50, {1}}}, {}},
        {"overlapping deltas split", {delta(0, 50), delta(40, 20), delta(60, 5)}, gap100,
         {{0, 50, {0}}, {40, 65, {1, 2}}}, {}},
    };
    // ASSERT_EQ on the count ends the whole test, so the loop never indexes runs the plan did not
    // produce.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeltaRunPlan plan = planDeltaRuns(c.deltas, c.limits);
        ASSERT_EQ(plan.runs.size(), c.runs.size());
        for (std::size_t i = 0; i < plan.runs.size(); ++i) {
            EXPECT_EQ(plan.runs[i].start, c.runs[i].start) << i;
            EXPECT_EQ(plan.runs[i].end, c.runs[i].end) << i;
            EXPECT_EQ(plan.runs[i].deltas, c.runs[i].deltas) << i;
        }
        EXPECT_EQ(plan.staged, c.staged);
    }
}

// With the default limits, 1000 deltas of 4000 bytes at a stride of 4096 must form one run, so the
// defaults allow a gap of at least 96 and a run of at least 999*4096+4000 = 4,095,904 bytes.
TEST(DeltaRunPlan, DefaultsJoinWholeSectionsOfSmallDeltas) {
    std::vector<ChosenDelta> deltas;
    for (std::uint64_t at = 0; at < 1000; ++at) {
        deltas.push_back(delta(at * 4096, 4000));  // small gaps of 96 bytes
    }
    const DeltaRunPlan plan = planDeltaRuns(deltas);
    ASSERT_EQ(plan.runs.size(), 1u);
    EXPECT_EQ(plan.runs.front().deltas.size(), 1000u);
}
