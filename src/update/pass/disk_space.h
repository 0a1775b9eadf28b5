#pragma once
// Before anything is staged: does what the pass will write fit on the game
// folder's volume? When it does not, the pass fetches nothing.
//
//   stale entries ─► unpacked sizes in full + packed bytes kept for resume
//     (less what a cut-off run already staged) ─► against free space
//     too much ─► one log entry, the same on the status line

#include <cstdint>
#include <string>
#include <vector>

#include "format/manifest.h"
#include "install/staging_area.h"
#include "pass/stale_entry.h"

// The most one listed line can take in staging, were it stale with
// nothing of it staged yet, by its sizes in full (0 for a line that is no
// entry or whose sizes disagree).
std::uint64_t mostToStage(const ManifestFields& fields);

// Bytes the stale entries will take on disk at most, whole blocks counted.
std::uint64_t bytesToStage(const std::vector<StaleEntry>& stale, const StagingArea& staging);

// "Not enough disk space: N MB needed, M MB free": needed rounded up, free
// down, in millions of bytes, so the two never read the same.
std::string notEnoughSpaceText(std::uint64_t needed, std::uint64_t free);

// True when the stale entries fit in the free space of the game folder's
// volume (or it cannot be told); otherwise tells the player and the log.
bool stagingFits(const std::vector<StaleEntry>& stale, const StagingArea& staging);
