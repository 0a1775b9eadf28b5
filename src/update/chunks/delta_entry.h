#pragma once
// One stale file rebuilt from its installed copy and a staged binary delta:
//
//   installed copy ─► read whole, or when large a stable mapping of it
//                     (base/mapped_file: a private copy on POSIX) ─► its
//                     length and SHA-256 checked against the base's, on
//                     the very bytes the decoder then reads
//   staged delta   ─► read whole or mapped ─► its SHA-256 checked against
//                     the index's before any byte of it is decoded
//   new file       ─► small: decoded into a buffer of exactly the listed
//                     size, written with plain writes; large: created at
//                     exactly the listed size and mapped writable
//     ─► applyBinaryDelta (the listed size is a hard cap) ─► length,
//        CRC-32 and SHA-256 of what it made (over the buffer or mapping)
//
// Another program may change or cut the installed copy at any moment: that
// costs this file its rebuild (refused, the pass falls back), never the
// process (a shared mapping of a file cut short is a signal). The caller
// verifies what it made as any whole file (format/entry_verdict) before it
// goes into the install batch; after a failure the new file holds nothing
// meaningful and is never installed. Run again, it is rebuilt whole.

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
    std::string baseSha256;      // the same
    std::string deltaPath;   // the staged delta bytes
    std::string deltaSha256;  // theirs, as the delta index lists it
    std::string outputPath;  // the new file, in the staging area
    std::uint64_t outputSize = 0;  // as the manifest lists it
};

// What the new file came to; empty with error set (one line, for the log)
// when a file cannot be read, written or mapped or the delta does not apply.
std::optional<FileChecksum> rebuildFromDelta(const DeltaRebuild& rebuild, std::string& error);
