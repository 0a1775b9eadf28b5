#pragma once
// The file system's own clock, read where the game folder's files are
// stamped: a probe file written, its modification time read back.
//
//   probe file ─► one byte written, closed ─► reopened ─► its identity's
//     modification time: "now" to the file system's resolution ─► removed
//
// A file whose times are older than such a reading, taken before the
// file's identity, cannot change afterwards without its times changing:
// whatever writes it later is stamped at the reading or after. The rule
// needs neither the tick's length (nanoseconds, a second, two seconds)
// nor the system clock to agree with the file system's (a network share
// stamps by its server's clock).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/file_identity.h"
#include "format/working_files.h"

// The file system's time now, nanoseconds since 1970; empty when the probe
// cannot be written or read back.
std::optional<std::int64_t> fileSystemNow(const std::string& probePath = workingFiles::kClockProbe);

// A reading later than stamp, probing every millisecond or so until one is
// or maxWait has passed (a coarse clock); the last reading either way.
std::optional<std::int64_t> fileSystemTimeAfter(std::int64_t stamp, std::chrono::milliseconds maxWait,
                                                const std::string& probePath = workingFiles::kClockProbe);

// An identity with the file system's time read before it was taken.
struct TakenIdentity {
    FileIdentity identity;
    std::int64_t takenAt = 0;
};

// Whether no later change could leave identity as it is: both its times
// are older than the reading taken before it (a racy identity otherwise).
bool settledBefore(const FileIdentity& identity, std::int64_t takenAt);
