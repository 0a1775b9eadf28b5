#include "support/chunk_store.h"

#include <stdexcept>
#include <vector>

#include "format/content_chunker.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

ChunkedFile chunkedFileOf(const std::string& contents) {
    ContentChunker chunker;
    std::vector<ChunkBoundary> cuts;
    chunker.feed(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), cuts);
    chunker.finish(cuts);
    ChunkedFile file;
    file.size = contents.size();
    file.crc = crcOf(contents);
    for (const ChunkBoundary& cut : cuts) {
        const std::string packed = zlibCompress(contents.substr(cut.offset, cut.length));
        file.chunks.push_back(IndexedChunk{cut.name, cut.offset, cut.length,
                                           static_cast<std::uint32_t>(packed.size())});
    }
    return file;
}

ChunkedFile& ChunkStore::add(const std::string& name, const std::string& contents) {
    ChunkedFile file = chunkedFileOf(contents);
    for (const IndexedChunk& chunk : file.chunks) {
        site_.putFile(chunkStorePath(chunk.name),
                      zlibCompress(contents.substr(chunk.offset, chunk.length)));
    }
    return index_.files[name] = std::move(file);
}

std::string ChunkStore::indexText() const {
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
