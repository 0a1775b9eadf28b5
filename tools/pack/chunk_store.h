#pragma once
// The chunk store OUT_DIR/update.chunks: every distinct chunk of the files
// at or above the chunking threshold, once, as a zlib stream named by the
// BLAKE2b-256 of its unpacked bytes.
//
//   file bytes, as the packer reads them ─► ChunkCutter::add
//       ─► ContentChunker boundaries ─► chunk already in the store (or staged
//          by this run)? reuse its packed length : copy it to the cutter's
//          packing thread ─► deflate ─► ChunkStore::stage
//          (staging folder) ─► ChunkedFile entry for update.idx
//   UpdateDirectory::commit ─► ChunkStore::commitChunks (renamed into
//       update.chunks/<2 hex>/<64 hex>) ─► update.idx ─► signature ─► update.dat
//   --prune ─► ChunkStore::prune: chunk files the new update.idx does not name
//
// A chunk once in the store is never rewritten: its name fixes its bytes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "format/chunk_index.h"
#include "format/content_chunker.h"
#include "pack/pack_job.h"

namespace pack {

class ChunkStore {
public:
    // outDir: the update directory; stagingDir: the run's staging folder in it.
    ChunkStore(std::string outDir, std::string stagingDir);
    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;

    // Creates the folder new chunks wait in and reads the previous
    // update.idx, if any. A missing or unreadable previous index only means
    // nothing is reused. False with error set when the folder cannot be made.
    bool open(std::string& error);

    // The previous index's entry for a file of this name, size and CRC-32,
    // when every chunk it lists is still in the store with its packed
    // length; nullptr when the file must be chunked again.
    const ChunkedFile* reusable(const std::string& name, std::uint64_t size, std::uint32_t crc) const;

    // The packed length of a chunk already in the store or staged by this
    // run; empty when it is in neither. Safe from any thread.
    std::optional<std::uint32_t> packedLengthOf(const ChunkName& name);

    // Stages a new chunk's zlib stream unless another worker staged the same
    // chunk first. Safe from any thread.
    bool stage(const ChunkName& name, const unsigned char* packed, std::size_t length, std::string& error);

    // Renames every staged chunk into update.chunks/<2 hex>/, creating the
    // folders (0755). The caller has flushed the staging folder to disk.
    bool commitChunks(std::string& error);

    // Chunks staged by this run (the ones written to the store).
    std::size_t stagedCount() const;

    // Deletes the chunk files in update.chunks that current does not name,
    // and the folders that leaves empty; nothing but chunk-named files in
    // their two-hex folders is ever deleted. Returns how many chunks went;
    // failures go to errors.
    std::size_t prune(const ChunkIndex& current, std::vector<std::string>& errors);

private:
    std::optional<std::uint32_t> storedLength(const std::string& hex) const;

    std::string outDir_;
    std::string stagingDir_;
    ChunkIndex previous_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint32_t> staged_;  // hex -> packed length
};

// update.idx for a run: the chunk lists of the files that have one.
ChunkIndex chunkIndexOf(const std::vector<PackedFile>& files);

// One per worker: cuts a file, as its bytes are read, into chunks; new
// chunks are packed at the level of the files on a thread of the cutter's
// own, so the worker's whole-file deflate and the chunks' deflate run side
// by side, and staged in the store. At most kQueuedChunks chunk copies wait
// for that thread, so memory stays bounded.
class ChunkCutter {
public:
    static constexpr std::size_t kQueuedChunks = 8;

    ChunkCutter(ChunkStore& store, int level);
    // Waits for the packing thread to end.
    ~ChunkCutter();
    ChunkCutter(const ChunkCutter&) = delete;
    ChunkCutter& operator=(const ChunkCutter&) = delete;

    // Starts a new file.
    void start();
    // The file's next bytes, in order. False with error set when a chunk
    // could not be packed or staged.
    bool add(const unsigned char* data, std::size_t length, std::string& error);
    // Ends the file once every chunk is packed; chunks receives its chunk
    // list (size and CRC are the caller's).
    bool finish(std::vector<IndexedChunk>& chunks, std::string& error);

private:
    struct PackJob {
        std::size_t index = 0;  // in chunks_
        ChunkName name{};
        std::vector<unsigned char> bytes;
    };

    bool storeChunk(const ChunkBoundary& boundary, const unsigned char* bytes, std::string& error);
    void packLoop() noexcept;
    bool packOne(PackJob& job, std::uint32_t& packedLength, std::string& error);
    // The packing thread's first error, if any.
    bool failed(std::string& error);

    ChunkStore& store_;
    ContentChunker chunker_;
    std::vector<ChunkBoundary> done_;
    std::vector<IndexedChunk> chunks_;
    // The bytes of the chunk not yet cut, at most kMaxChunk.
    std::unique_ptr<unsigned char[]> pending_;
    std::size_t pendingLength_ = 0;

    // Owned by the packing thread.
    z_stream stream_{};
    bool streamReady_ = false;
    std::unique_ptr<unsigned char[]> packed_;
    std::size_t packedCapacity_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PackJob> queue_;
    std::vector<std::pair<std::size_t, std::uint32_t>> packedLengths_;  // index in chunks_ -> length
    std::size_t busy_ = 0;  // jobs taken but not finished
    bool stopping_ = false;
    std::string packError_;
    std::thread packer_;
};

}  // namespace pack
