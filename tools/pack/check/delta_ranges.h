#pragma once
// The deltas update.delta lists for the checked files, each fetched as the
// updater fetches it (one single range of its delta file) and walked as it
// arrives, without a base and without keeping it: answered 206 with exactly
// the listed bytes, one zstd frame of exactly the listed length whose
// header states the new version's size and a window and checksum the
// updater takes.
//
//   update.delta entries of the sample ─► one range request per delta, side
//     by side ─► DeltaFrameWalk (frame header, block headers, checksum)
//     ─► a report row for each delta an updater would refuse

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/served_files.h"
#include "format/delta_index.h"
#include "transfer/transfer_engine.h"

namespace pack {

// Checks the deltas of those of files that deltas lists; returns how many
// were fetched.
std::size_t checkDeltaRanges(TransferEngine& engine, const std::string& siteUrl, std::span<const ListedFile> files,
                             const DeltaIndex& deltas, CheckReport& report);

}  // namespace pack
