#pragma once
// Fetches, verifies and installs the stale entries of a manifest, many at a
// time:
//
//   stale entries (manifest order) ─► admitted while fewer than N are in flight
//     those the chunk index lists ─► by chunks (chunked_entries.h), or whole
//                                     after all
//     the rest ─► whole (whole_file_transfers.h): staging, entry sink, retry,
//                 entry verdict
//     verified ─► install batch (tells the install listener)
//              ─► flush, rename, flush folders
//
// With one transfer in flight the requests go out in manifest order.

#include <cstdint>
#include <string>
#include <vector>

#include "install/staging_area.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

void updateStaleEntries(TransferEngine& engine, const std::vector<StaleEntry>& entries,
                        StagingArea& staging, const StaleEntrySettings& pass);
