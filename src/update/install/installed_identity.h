#pragma once
// The identity of the bytes an install batch verified, taken around their
// rename so that it never stands for bytes written after the check:
//
//   staged files flushed ─► identity of each staged file ─► the file
//     system's clock read until it is past their times (a short wait at
//     most: a coarse clock leaves them racy)
//   ─► renamed into place, folders flushed ─► the clock read past the
//     renames (which stamp the change time) ─► identity under each
//     installed name: the staged file's size, modification time and file
//     number still, or nothing
//
// A write between the check and the rename, or after the rename, stamps a
// time at or after a reading the staged times were older than, so it
// shows; only a write to the staged file inside .quorvel within the very
// tick of the updater's own last write to it keeps every field (the limit
// of any identity: the rereads of files checked a day ago or more find
// it, see verified_files.h). An identity whose times are not older than
// the reading before it (racy: a coarse clock) is not given either:
// nothing vouches for the file, and the next start reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/file_system_clock.h"

// How long one batch waits, twice, for the file system's clock to tick: a
// few milliseconds on a fine clock; a clock of seconds is not waited for.
inline constexpr std::chrono::milliseconds kClockSettleWait{40};

struct StagedIdentities {
    std::vector<std::optional<FileIdentity>> files;  // by staged file, in order
    std::optional<std::int64_t> settledAt;           // the clock after them
};

// Before any rename of the batch.
StagedIdentities takeStagedIdentities(const std::vector<std::string>& stagedPaths);

// After the renames and the folder flush, for each file renamed into place
// (renamed[i]) under names[i]: its identity with the clock read before it,
// when it is still the staged bytes' and they had settled before the
// renames; empty otherwise.
std::vector<std::optional<TakenIdentity>> confirmInstalledIdentities(const StagedIdentities& staged,
                                                                     const std::vector<std::string>& names,
                                                                     const std::vector<bool>& renamed);
