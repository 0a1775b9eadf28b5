#pragma once
// The chunked side of an update directory, laid out as the publisher lays
// it out: a chunked file's packed copy is one zlib stream fully flushed at
// every chunk's end, and the index update.idx lists each chunked file's
// size, CRC-32 and chunks with their segments in that stream. Tests change
// the index or the packed file before writing to make them lie.

#include <string>

#include "format/chunk_index.h"
#include "support/update_directory.h"

class ChunkStore {
public:
    explicit ChunkStore(UpdateDirectory& site) : site_(site) {}

    // Cuts contents into chunks, writes the flushed stream over the listed
    // file's packed copy (and its packed size into the manifest entry) and
    // lists the file; the returned entry may be edited until write().
    ChunkedFile& add(const std::string& name, const std::string& contents);

    ChunkIndex& index() { return index_; }

    // Writes root/update.idx (through the index writer, which refuses an
    // inconsistent entry: see writeRawIndex for those).
    void write() const;
    // The index text as write() makes it, for hand-made damage.
    std::string indexText() const;
    void writeRawIndex(const std::string& text) const;

private:
    UpdateDirectory& site_;
    ChunkIndex index_;
};

// The chunks of contents and their segments in flushedStreamOf(contents),
// as the publisher would list them.
ChunkedFile chunkedFileOf(const std::string& contents);
// The packed copy the publisher writes for a chunked file.
std::string flushedStreamOf(const std::string& contents);
