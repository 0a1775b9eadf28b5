#pragma once
// One rebuild from a staged delta as a job for the rebuild queue:
//
//   DeltaRebuild ─► rebuildFromDelta (delta_entry.h) ─► what it made
//     + the manifest fields of its entry ─► entry verdict ─► the result:
//       succeeded with the new file's length, CRC-32 and SHA-256, or the
//       reason (zstd's refusal, a file that cannot be mapped, "the rebuilt
//       file failed its checks")
//
// The job reads and writes only its own files, so it may run on any thread.

#include <cstdint>

#include "chunks/delta_entry.h"
#include "chunks/rebuild_queue.h"
#include "format/manifest.h"

// Counted against the queue's memory bound by the size it makes.
RebuildJob deltaRebuildJob(std::uint64_t id, DeltaRebuild rebuild, ManifestFields fields);
