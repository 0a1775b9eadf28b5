#pragma once
// Which stale files go by chunks, planned once at the start of the run:
//
//   stale entries the index lists (size and CRC as in the manifest; a name
//     listed twice never) ─► chunk plan: local chunks (staged, installed
//     files the index or a kept chunk list describes, old copies cut
//     again), the rest to fetch ─► a job for each plan that fetches fewer
//     bytes than its file whole (what a cut-off run staged of it counted)
//
// A mismatch between the index and the manifest is logged once per file.

#include <vector>

#include "chunks/chunk_plan.h"
#include "chunks/range_plan.h"
#include "format/chunk_index.h"
#include "install/staging_area.h"
#include "pass/chunk_job.h"
#include "pass/stale_entry.h"

// How missing segments become range requests. A gap up to 32 KiB is
// fetched rather than paid for with a request of its own: about what a
// request costs at a 20 ms round trip with 8 in flight on a 100 Mbit/s
// line; wider gaps add bytes faster than they save requests (measured by
// bench/range_gap.sh, see bench/RESULTS.md). A range stops growing at
// 4 MiB, so a large patch still runs as several requests at once over the
// connection.
inline constexpr RangePlanLimits kChunkRangeLimits{32 * 1024, 4 * 1024 * 1024};

struct ChunkedPlanning {
    ChunkPlans plans;            // every plan made, and the sources they read
    std::vector<ChunkJob> jobs;  // the plans kept, in entry order
};

ChunkedPlanning planChunkedEntries(const std::vector<StaleEntry>& entries, const StagingArea& staging,
                                   const StaleEntrySettings& pass);
