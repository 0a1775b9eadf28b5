// Pieces ─► chunker ─► chunk ends for the packer's flushes; at the end, the
// chunks paired with the flush positions. See chunk_cutter.h.
#include "pack/chunk_cutter.h"

namespace pack {

// finish() on the chunker throws away whatever a previous file left open and starts it over, so
// chunks of two files never run together.
void ChunkCutter::start() {
    chunker_.finish(done_);
    done_.clear();
    chunks_.clear();
}

// The lambda holds this, so the cutter must outlive the packer's use of it. Each cut is a chunk's
// end in the unpacked file: a chunk at offset 0 of 8192 bytes asks for a flush at 8192. It never
// reports an error.
CutTap ChunkCutter::tap() {
    return [this](const unsigned char* data, std::size_t length, std::vector<std::uint64_t>& cuts,
                  std::string&) {
        done_.clear();
        chunker_.feed(data, length, done_);
        for (const ChunkBoundary& chunk : done_) {
            cuts.push_back(chunk.offset + chunk.length);
            chunks_.push_back(chunk);
        }
        return true;
    };
}

// Called at the file's end, so the last open chunk gets its flush too.
LastCuts ChunkCutter::lastCuts() {
    return [this](std::vector<std::uint64_t>& cuts) {
        done_.clear();
        chunker_.finish(done_);
        for (const ChunkBoundary& chunk : done_) {
            cuts.push_back(chunk.offset + chunk.length);
            chunks_.push_back(chunk);
        }
    };
}

bool ChunkCutter::finish(const StreamResult& stream, ChunkedFile& file, std::string& error) {
    // After lastCuts() the chunker has started over and adds nothing.
    done_.clear();
    chunker_.finish(done_);
    chunks_.insert(chunks_.end(), done_.begin(), done_.end());
    // Chunks and flushes are paired by position, so their counts must agree.
    if (chunks_.size() != stream.flushEnds.size()) {
        error = "its stream was flushed " + std::to_string(stream.flushEnds.size()) + " times for " +
                std::to_string(chunks_.size()) + " chunks";
        return false;
    }
    file = ChunkedFile{};
    file.size = stream.length;
    file.crc = stream.crc;
    file.chunks.reserve(chunks_.size());
    // Each segment runs from the previous flush end to its own: with flush ends 5000 and 9000, the
    // second chunk's segment is at 5000 and 4000 bytes long.
    std::uint64_t packedOffset = chunkIndex::kFirstSegmentOffset;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const ChunkBoundary& chunk = chunks_[i];
        const std::uint64_t packedEnd = stream.flushEnds[i];
        file.chunks.push_back(IndexedChunk{chunk.name, chunk.offset, chunk.length, packedOffset,
                                           static_cast<std::uint32_t>(packedEnd - packedOffset)});
        packedOffset = packedEnd;
    }
    // Emptied so the next file starts with no chunks.
    chunks_.clear();
    return checkChunkedFile(file, error);
}

}  // namespace pack
