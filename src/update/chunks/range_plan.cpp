// Segments ─► sorted ─► joined into ranges while gaps are small and the
// range short enough. See range_plan.h.
#include "chunks/range_plan.h"

#include <algorithm>
#include <numeric>

// Nothing here checks that offset + length fits in 64 bits.
std::vector<PlannedRange> planRanges(const std::vector<PackedSegment>& segments, const RangePlanLimits& limits) {
    std::vector<std::size_t> order(segments.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices rather than copies keeps each range's segment list pointing into the
    // caller's input.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return segments[a].offset < segments[b].offset; });
    std::vector<PlannedRange> ranges;
    for (const std::size_t at : order) {
        const PackedSegment& segment = segments[at];
        // An empty segment makes the whole plan empty.
        if (segment.length == 0) {
            return {};
        }
        const std::uint64_t end = segment.offset + segment.length;
        if (!ranges.empty()) {
            PlannedRange& last = ranges.back();
            // A segment starting before the current range ends overlaps or repeats one already
            // placed, so the whole plan is refused.
            if (segment.offset < last.end) {
                return {};
            }
            // With last [0,100), a segment at 150 of length 50, gapBytes 64 and maxBytes 256, the
            // gap is 50 and the span 200, so the range becomes [0,200).
            if (segment.offset - last.end <= limits.gapBytes && end - last.start <= limits.maxBytes) {
                last.end = end;
                last.segments.push_back(at);
                continue;
            }
        }
        // A segment longer than maxBytes still gets a range of its own.
        ranges.push_back(PlannedRange{segment.offset, end, {at}});
    }
    return ranges;
}
