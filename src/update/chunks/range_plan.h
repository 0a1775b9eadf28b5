#pragma once
// Which byte ranges of one packed file to ask for, given the segments of
// the chunks missing from it: one single range per run of segments, so
// adjacent segments come in one request, and a gap of at most gapBytes
// between two is fetched too rather than paid for with another request.
//
//   missing segments (offset, length), any order ─► sorted by offset
//       ─► joined while the gap ≤ gapBytes and the range stays ≤ maxBytes
//       ─► ranges [start, end), each with the segments it carries
//
// Pure: no I/O, the same answer for the same input.

#include <cstddef>
#include <cstdint>
#include <vector>

struct PackedSegment {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct RangePlanLimits {
    // The longest gap between two segments fetched rather than split.
    std::uint64_t gapBytes = 0;
    // A range grows past this only by a single segment longer than it.
    std::uint64_t maxBytes = 0;
};

struct PlannedRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    // Indices into the input, by offset.
    std::vector<std::size_t> segments;
};

// Overlapping or repeated segments are refused: empty result.
std::vector<PlannedRange> planRanges(const std::vector<PackedSegment>& segments, const RangePlanLimits& limits);
