#pragma once
// The chunk lists of the installed files, kept between passes so that a
// later patch need not cut the old copy of a stale file into chunks again:
//
//   pass start: .quorvel/chunks ─► readKeptChunkLists (empty when missing
//     or damaged) ─► for each stale file, its kept list when the list's size
//     and CRC-32 are those the check just read from the installed copy
//     ─► the chunk plan takes that copy as described, without reading it
//   pass end: the update directory's index, if one was used, over the kept
//     lists of names still listed ─► writeKeptChunkLists (staged, old or new)
//
// A list is only a map of where chunks should be: each chunk copied from
// the installed file is hashed again, and fetched when it differs.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/checksum.h"
#include "format/chunk_index.h"
#include "format/working_files.h"
#include "install/dropped_files.h"

// What the entry check read of the installed copies it found stale, by name.
using ReadCopies = std::unordered_map<std::string, FileChecksum>;

ChunkIndex readKeptChunkLists(const std::string& path = workingFiles::kKeptChunkLists);

// The lists of used (the index this pass fetched), and those of kept for
// names still listed that used does not list. With a manifest not read
// whole, every kept list stays.
ChunkIndex mergedChunkLists(ChunkIndex kept, ChunkIndex used, const ListedNames& listed);

// The kept list of name when it describes the copy the check read.
const ChunkedFile* keptListOf(const ChunkIndex& kept, const ReadCopies& copies, const std::string& name);

// Atomic (old or new across a kill); false when any step failed.
bool writeKeptChunkLists(const ChunkIndex& lists, const std::string& path = workingFiles::kKeptChunkLists);
