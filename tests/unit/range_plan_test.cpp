// The byte ranges asked for on a packed file, as a table: what joins, what
// splits, and what is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunks/range_plan.h"

namespace {

// One planned range: the half-open bytes [start, end) and the indexes of the input segments it
// covers.
struct Expected {
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::size_t> segments;
};

}  // namespace

// Segments are {offset, length}, and the limits are the largest gap fetched and the size cap. With
// a gap of 100, {2,50} ends at 52, so a segment at 152 joins and one at 153 splits. With a cap of
// 1000, 0..800 plus 400 more would reach 1200, so a new range starts at 800.
TEST(RangePlan, JoinsAdjacentSegmentsAndSmallGapsAndSplitsTheRest) {
    struct Case {
        const char* what;
        std::vector<PackedSegment> segments;
        RangePlanLimits limits;
        std::vector<Expected> ranges;
    };
    const RangePlanLimits gap100{100, 1000};
    const std::vector<Case> cases = {
        {"nothing missing", {}, gap100, {}},
        {"one segment", {{2, 50}}, gap100, {{2, 52, {0}}}},
        {"adjacent segments join", {{2, 50}, {52, 30}, {82, 10}}, gap100, {{2, 92, {0, 1, 2}}}},
        {"a gap at the threshold is fetched", {{2, 50}, {152, 10}}, gap100, {{2, 162, {0, 1}}}},
        {"a gap past it splits", {{2, 50}, {153, 10}}, gap100, {{2, 52, {0}}, {153, 163, {1}}}},
        {"no gap allowed", {{2, 50}, {53, 10}}, RangePlanLimits{0, 1000}, {{2, 52, {0}}, {53, 63, {1}}}},
        {"given out of order", {{300, 10}, {2, 50}, {52, 8}}, gap100, {{2, 60, {1, 2}}, {300, 310, {0}}}},
        {"a range stops at the size cap", {{0, 400}, {400, 400}, {800, 400}}, gap100,
         {{0, 800, {0, 1}}, {800, 1200, {2}}}},
        {"one segment above the cap still goes", {{0, 1500}, {1500, 10}}, gap100,
         {{0, 1500, {0}}, {1500, 1510, {1}}}},
        {"overlapping segments are refused", {{2, 50}, {40, 10}}, gap100, {}},
        {"the same segment twice is refused", {{2, 50}, {2, 50}}, gap100, {}},
        {"an empty segment is refused", {{2, 0}}, gap100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<PlannedRange> ranges = planRanges(c.segments, c.limits);
        // The range count is checked first, so the loop never indexes past the expected list.
        ASSERT_EQ(ranges.size(), c.ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].start, c.ranges[i].start) << i;
            EXPECT_EQ(ranges[i].end, c.ranges[i].end) << i;
            EXPECT_EQ(ranges[i].segments, c.ranges[i].segments) << i;
        }
    }
}
