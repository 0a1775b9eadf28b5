#pragma once
// Fetches, verifies and installs the stale entries of a manifest, many at a
// time:
//
//   stale entries (manifest order) ─► admitted while fewer than N are in flight
//     those the chunk index lists ─► by chunks (chunked_entries.h), or whole
//                                     after all
//     those a delta rebuilds ─► by delta (delta_entries.h), the chunk plan
//                               parked meanwhile
//     the rest ─► whole (whole_file_transfers.h): staging, entry sink, retry,
//                 entry verdict
//   each result ─► the kind of transfer whose request id it carries
//                  (request_ids.h)
//     verified ─► install batch (tells the install listener)
//              ─► flush, rename, flush folders
//
// With one transfer in flight the requests go out in manifest order.
//
// A run may continue a head start (early_fetches.h): the first entries
// already started whole, with what ended meanwhile not yet looked at.

#include <cstdint>
#include <string>
#include <vector>

#include "install/staging_area.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "pass/whole_file_transfers.h"
#include "transfer/transfer_engine.h"

struct EarlyStart {
    WholeFileTransfers* transfers = nullptr;  // holds entries 0..started-1
    std::size_t started = 0;
    std::vector<TransferResult> results;  // ended, not yet handled
    std::vector<EndedEntry> ended;        // ended as they started
};

void updateStaleEntries(TransferEngine& engine, RequestIds& ids, const std::vector<StaleEntry>& entries,
                        StagingArea& staging, const StaleEntrySettings& pass, EarlyStart* early = nullptr);
