#pragma once
// Fetches, verifies and installs the stale entries of a manifest, many at a
// time:
//
//   stale entries (manifest order) ─► up to N in flight on the engine
//     each: staging (resume offset) ─► entry sink (inflate, size cap, CRC)
//     failed: retry policy ─► again from where the bytes stopped, or logged
//     verified ─► install batch ─► flush, rename, flush folders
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
