#pragma once
// One stale file rebuilt from its installed copy and a staged binary delta:
//
//   installed copy ─► read whole, or mapped read-only when large (its
//                     length checked against the base)
//   staged delta   ─► the same ─► its SHA-256 checked against the index's
//                     before any byte of it is decoded
//   new file       ─► small: decoded into a buffer of exactly the listed
//                     size, written with plain writes; large: created at
//                     exactly the listed size and mapped writable
//     ─► applyBinaryDelta (the listed size is a hard cap) ─► length,
//        CRC-32 and SHA-256 of what it made (over the buffer or mapping)
//
// The caller verifies what it made as any whole file (format/entry_verdict)
// before it goes into the install batch; after a failure the new file holds
// nothing meaningful and is never installed. Run again, it is rebuilt whole.

#include <cstdint>
#include <optional>
#include <string>

#include "base/checksum.h"

// Up to this size (base and new file both) a rebuild reads and writes
// whole files through buffers its worker keeps: mapping and unmapping
// thousands of small files from several workers serializes them on the
// process's address space (its lock, the TLB shootdowns), which costs more
// than copying their bytes once.
inline constexpr std::uint64_t kInMemoryRebuildBytes = 4ull * 1024 * 1024;

struct DeltaRebuild {
    std::string basePath;    // the installed copy
    std::uint64_t baseSize = 0;  // as the delta index lists the base
    std::string deltaPath;   // the staged delta bytes
    std::string deltaSha256;  // theirs, as the delta index lists it
    std::string outputPath;  // the new file, in the staging area
    std::uint64_t outputSize = 0;  // as the manifest lists it
};

// What the new file came to; empty with error set (one line, for the log)
// when a file cannot be read, written or mapped or the delta does not apply.
std::optional<FileChecksum> rebuildFromDelta(const DeltaRebuild& rebuild, std::string& error);
