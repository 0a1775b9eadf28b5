#pragma once
// One stale file rebuilt from its installed copy and a staged binary delta:
//
//   installed copy ─► mapped read-only (its length checked against the base)
//   staged delta   ─► mapped read-only ─► its SHA-256 checked against the
//                     index's before any byte of it is decoded
//   new file       ─► created at exactly the listed size, mapped writable
//     ─► applyBinaryDelta (the listed size is a hard cap) ─► length,
//        CRC-32 and SHA-256 of what it made ─► flushed, unmapped
//
// The caller verifies what it made as any whole file (format/entry_verdict)
// before it goes into the install batch; after a failure the new file holds
// nothing meaningful and is never installed. Run again, it is rebuilt whole.

#include <cstdint>
#include <optional>
#include <string>

#include "base/checksum.h"

struct DeltaRebuild {
    std::string basePath;    // the installed copy
    std::uint64_t baseSize = 0;  // as the delta index lists the base
    std::string deltaPath;   // the staged delta bytes
    std::string deltaSha256;  // theirs, as the delta index lists it
    std::string outputPath;  // the new file, in the staging area
    std::uint64_t outputSize = 0;  // as the manifest lists it
};

// What the new file came to; empty with error set (one line, for the log)
// when a file cannot be mapped or the delta does not apply.
std::optional<FileChecksum> rebuildFromDelta(const DeltaRebuild& rebuild, std::string& error);
