/*
 * Builds the chunked side of a test update directory. cutsOf runs the content chunker over a file,
 * streamAt deflates it with a full flush at each chunk's end, and chunkedFileOf pairs each chunk
 * with its segment of that stream. ChunkStore::add stores the stream as the file's packed copy and
 * keeps the listing in index_, which stays editable until write() serializes it into the site's
 * root.
 */
#include "support/chunk_store.h"

#include <stdexcept>
#include <vector>

#include "format/content_chunker.h"
#include "support/flushed_stream.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace {

std::vector<ChunkBoundary> cutsOf(const std::string& contents) {
    // The whole contents go to the chunker in one feed followed by finish; the boundaries both
    // calls append make up the chunk list.
    ContentChunker chunker;
    std::vector<ChunkBoundary> cuts;
    chunker.feed(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), cuts);
    chunker.finish(cuts);
    return cuts;
}

FlushedStream streamAt(const std::string& contents, const std::vector<ChunkBoundary>& cuts) {
    std::vector<std::uint64_t> ends;
    // Each boundary becomes the offset where its chunk ends; a chunk at offset 4096 of length 2048
    // ends at 6144, where flushedZlib places a full flush.
    for (const ChunkBoundary& cut : cuts) {
        ends.push_back(cut.offset + cut.length);
    }
    return flushedZlib(contents, ends);
}

}  // namespace

ChunkedFile chunkedFileOf(const std::string& contents) {
    const std::vector<ChunkBoundary> cuts = cutsOf(contents);
    const FlushedStream stream = streamAt(contents, cuts);
    ChunkedFile file;
    file.size = contents.size();
    file.crc = crcOf(contents);
    // The first segment starts at kFirstSegmentOffset and each later one at the previous flush
    // end, so segment i spans up to flushEnds[i] with no gaps.
    std::uint64_t packedOffset = chunkIndex::kFirstSegmentOffset;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        // flushedZlib returns one flush end per cut, so index i stays in range.
        const std::uint64_t end = stream.flushEnds[i];
        file.chunks.push_back(IndexedChunk{cuts[i].name, cuts[i].offset, cuts[i].length, packedOffset,
                                           static_cast<std::uint32_t>(end - packedOffset)});
        packedOffset = end;
    }
    return file;
}

std::string flushedStreamOf(const std::string& contents) { return streamAt(contents, cutsOf(contents)).bytes; }

ChunkedFile& ChunkStore::add(const std::string& name, const std::string& contents) {
    const std::string stream = flushedStreamOf(contents);
    site_.putFile(name, stream);
    site_.entry(name).packed = std::to_string(stream.size());
    // Assigning into index_.files replaces any earlier listing of the same name.
    return index_.files[name] = chunkedFileOf(contents);
}

std::string ChunkStore::indexText() const {
    // The writer only writes to a path, so the text goes through a file in a scratch folder that
    // lives only for this call; a refused index throws with the writer's error.
    TempDir scratch;
    const std::string path = (scratch.path() / "update.idx").string();
    std::string error;
    if (!writeChunkIndex(index_, path, error)) {
        throw std::runtime_error("chunk index not written: " + error);
    }
    return readFileBytes(path);
}

void ChunkStore::write() const { writeRawIndex(indexText()); }

void ChunkStore::writeRawIndex(const std::string& text) const {
    site_.putFile(chunkIndex::kIndexName, text);
}
