#pragma once
// Cuts one file, as the packer reads it, into content-defined chunks and
// tells the packer where each ends, so the file's one zlib stream is fully
// flushed there; then pairs each chunk with the flush positions into the
// file's entry for update.idx:
//
//   pieces read ─► ContentChunker ─► chunk ends ─► FilePacker (Z_FULL_FLUSH)
//   end of file ─► last chunk ─► chunks + StreamResult::flushEnds
//       ─► IndexedChunk{name, offset, length, packed offset, packed length}
//
// Nothing is compressed here and nothing but the chunker's state is held.

#include <string>
#include <vector>

#include "format/chunk_index.h"
#include "format/content_chunker.h"
#include "pack/file_packer.h"

namespace pack {

class ChunkCutter {
public:
    // Starts a new file.
    void start();

    // The packer's cut tap for this cutter.
    CutTap tap();
    // At the end of the file: the ends of the chunks still open.
    LastCuts lastCuts();

    // Ends the file: with the stream's result, its chunk list. False with
    // error set when the flushes do not match the chunks.
    bool finish(const StreamResult& stream, ChunkedFile& file, std::string& error);

private:
    ContentChunker chunker_;
    std::vector<ChunkBoundary> chunks_;
    std::vector<ChunkBoundary> done_;
};

}  // namespace pack
