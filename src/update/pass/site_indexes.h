#pragma once
// The update directory's chunk index (update.idx) and delta index
// (update.delta), each fetched whole (small_files.h) at most once a pass:
//
//   fetched ─► in a keyed build, covered by the verified statement ─► read
//     (strict, bounded) ─► used; otherwise empty, logged once (a missing
//     one quietly, unless a signed statement promised it)
//
// The chunk index may be asked for while the checks still run (by the early
// fetches) or after them; it is asked at most once.

#include <vector>

#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "pass/pass_settings.h"
#include "pass/small_files.h"
#include "transfer/transfer_engine.h"

class SiteChunkIndex {
public:
    SiteChunkIndex(SmallFiles& files, const PassSettings& settings, ChunkIndex& index)
        : files_(files), settings_(settings), index_(index) {}

    // Fetches and reads update.idx the first time (results of other
    // transfers that end meanwhile go to others); the index when it is to
    // be used, otherwise null.
    const ChunkIndex* ask(std::vector<TransferResult>& others);
    bool asked() const { return asked_; }
    bool used() const { return used_; }

private:
    SmallFiles& files_;
    const PassSettings& settings_;
    ChunkIndex& index_;
    bool asked_ = false;
    bool used_ = false;
};

// The directory may list deltas: a keyed build takes only those its
// statement covers, so without that line it never asks.
bool deltasMayBeListed(const PassSettings& settings);

// Fetches and reads update.delta into index; false (no deltas, the index
// empty) when there is none or it cannot be used, never an error.
bool readDeltaIndexOfSite(SmallFiles& files, const PassSettings& settings, DeltaIndex& index,
                          std::vector<TransferResult>& others);
