#pragma once
// Which byte ranges of the delta files to ask for, given the deltas chosen
// for a pass: one delta file holds the deltas of a release back to back,
// so the deltas a player needs lie in long runs of it, and one request per
// run beats one per delta:
//
//   chosen deltas (file, offset, length, bytes staged by an earlier run)
//       ─► fully staged: no fetch
//       ─► sorted by (file, offset)
//       ─► joined while the gap ≤ gapBytes and the run stays ≤ maxBytes;
//          a delta with staged bytes starts a run of its own, from where
//          its staged bytes stop
//       ─► runs [start, end) of one file, each with the deltas it carries
//
// Pure: no I/O, the same answer for the same input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChosenDelta {
    std::string file;  // the delta file (its name or URL: compared only)
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Staged by an earlier run; more than length counts as none (those
    // bytes are not this delta, and its sink starts over).
    std::uint64_t staged = 0;
};

// Chosen by bench/delta_gap.py: see bench/RESULTS.md.
inline constexpr std::uint64_t kDeltaRunGapBytes = 16 * 1024;
inline constexpr std::uint64_t kDeltaRunMaxBytes = 16 * 1024 * 1024;

struct DeltaRunLimits {
    // The longest gap between two deltas fetched rather than split.
    std::uint64_t gapBytes = kDeltaRunGapBytes;
    // A run grows past this only by a single delta longer than it.
    std::uint64_t maxBytes = kDeltaRunMaxBytes;
};

struct DeltaRun {
    std::uint64_t start = 0;  // the first delta's offset plus what it has staged
    std::uint64_t end = 0;    // exclusive: the last delta's end
    // Indices into the input, by offset (the first one names the file).
    std::vector<std::size_t> deltas;
};

struct DeltaRunPlan {
    std::vector<DeltaRun> runs;
    std::vector<std::size_t> staged;  // indices of deltas staged whole already
};

// Deltas that overlap one another (the same delta chosen twice, say) are
// never joined: each starts a run of its own.
DeltaRunPlan planDeltaRuns(const std::vector<ChosenDelta>& deltas, const DeltaRunLimits& limits = {});

// The bytes a delta still needs (what its staged bytes do not cover).
std::uint64_t deltaBytesToFetch(const ChosenDelta& delta);
