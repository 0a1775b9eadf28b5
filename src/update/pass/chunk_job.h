#pragma once
// One stale file fetched by chunks, as the chunked entries share it between
// their parts: planned (chunk_planning.h) ─► its chunks fetched by ranges
// (chunk_ranges.h) ─► assembled and verified (chunked_entries.h), or ended
// to go whole; meanwhile parked while a delta may rebuild it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chunks/chunk_plan.h"
#include "chunks/chunked_entry.h"
#include "chunks/whole_answer.h"
#include "install/entry_files.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

struct ChunkJob {
    const StaleEntry* entry = nullptr;
    std::size_t entryIndex = 0;
    ChunkPlan plan;
    std::uint64_t size = 0;
    EntryFiles files;
    std::unique_ptr<ChunkedEntry> assembly;
    std::uint64_t planned = 0;  // packed bytes counted for it in the pass
    std::uint64_t fetched = 0;  // packed bytes of its chunks that arrived
    bool started = false;
    bool ended = false;
    bool installed = false;  // verified, by chunks or whole after all
    bool reading = false;    // counted among the readers of its sources
    bool parked = false;     // a delta may rebuild it: nothing asked, nothing assembled
    TransferClock::time_point startedAt;
    // Where a range answered with the whole file goes (entries with a
    // packed staging file only).
    std::unique_ptr<WholeAnswer> wholeAnswer;

    // Its chunks are still wanted: neither ended nor parked.
    bool live() const { return !ended && !parked; }
};
