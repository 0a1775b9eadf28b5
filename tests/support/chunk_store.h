#pragma once
// The chunked side of an update directory, laid out as the publisher lays
// it out: every chunk of a file zlib-compressed once under
// update.chunks/<2 hex>/<64 hex>, and the index update.idx listing each
// chunked file's size, CRC-32 and chunks. Tests change the index or the
// store before writing to make them lie.

#include <string>

#include "format/chunk_index.h"
#include "support/update_directory.h"

class ChunkStore {
public:
    explicit ChunkStore(UpdateDirectory& site) : site_(site) {}

    // Cuts contents into chunks, stores each and lists the file; the
    // returned entry may be edited until write().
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

// The chunks of contents, as the publisher would list them.
ChunkedFile chunkedFileOf(const std::string& contents);
