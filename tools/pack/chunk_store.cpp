// Cutter: read pieces ─► chunker ─► each finished chunk's bytes (from the
// piece, or the pending bytes it began in) ─► known? its packed length :
// deflate ─► staged. Store: staged chunks ─► renamed into update.chunks at
// commit; --prune deletes those the new index does not name.
// See chunk_store.h.
#include "pack/chunk_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "base/file_descriptor.h"
#include "base/file_modes.h"
#include "base/folder_walk.h"
#include "base/hex_text.h"
#include "pack/display_name.h"

namespace pack {

// Chunks are staged in a "chunks" folder of their own inside the staging folder.
ChunkStore::ChunkStore(std::string outDir, std::string stagingDir)
    : outDir_(std::move(outDir)), stagingDir_(std::move(stagingDir) + "/chunks") {}

bool ChunkStore::open(std::string& error) {
    // Mode 0700, and mkdir fails when the folder already exists, so open succeeds once for a given
    // staging folder.
    if (mkdir(stagingDir_.c_str(), 0700) != 0) {
        error = "cannot create " + quotedName(stagingDir_) + ": " + errorText(errno);
        return false;
    }
    std::string ignored;
    // An index that is missing or does not read only means no file's chunks are reused; it does
    // not fail the open.
    if (!readChunkIndex(outDir_ + "/" + chunkIndex::kIndexName, ChunkIndexLimits(), previous_, ignored)) {
        previous_.files.clear();
    }
    return true;
}

// The packed length of a chunk already in the store, taken from its file size. lstat rejects a
// symbolic link, and the size must be from 1 to UINT32_MAX bytes to fit the index's 32-bit length.
std::optional<std::uint32_t> ChunkStore::storedLength(const std::string& hex) const {
    struct stat info {};
    const std::string path = outDir_ + "/" + chunkIndex::kStoreFolder + "/" + hex.substr(0, 2) + "/" + hex;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<std::uint64_t>(info.st_size) > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(info.st_size);
}

// A previous entry is reused only when each of its chunks is still in the store with the same
// packed length; one missing or changed chunk means the file is cut again.
const ChunkedFile* ChunkStore::reusable(const std::string& name, std::uint64_t size, std::uint32_t crc) const {
    const auto found = previous_.files.find(name);
    if (found == previous_.files.end() || found->second.size != size || found->second.crc != crc) {
        return nullptr;
    }
    for (const IndexedChunk& chunk : found->second.chunks) {
        if (storedLength(chunkNameHex(chunk.name)) != chunk.packedLength) {
            return nullptr;
        }
    }
    return &found->second;
}

// Chunks staged in this run are checked first, under the lock. The disk is checked after it is
// released, so a stat never holds up other workers.
std::optional<std::uint32_t> ChunkStore::packedLengthOf(const ChunkName& name) {
    const std::string hex = chunkNameHex(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = staged_.find(hex);
        if (found != staged_.end()) {
            return found->second;
        }
    }
    return storedLength(hex);
}

// Claiming a name and writing its file are split. The claim is made under the lock, so one worker
// writes each chunk, and the write happens outside it. The length is narrowed to 32 bits to match
// the index.
bool ChunkStore::stage(const ChunkName& name, const unsigned char* packed, std::size_t length, std::string& error) {
    const std::string hex = chunkNameHex(name);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first worker to claim a chunk writes it; equal names mean
        // equal bytes, so a second copy would change nothing.
        if (!staged_.emplace(hex, static_cast<std::uint32_t>(length)).second) {
            return true;
        }
    }
    const std::string path = stagingDir_ + "/" + hex;
    // Not flushed one by one: the commit flushes the staging folder's file
    // system once before any chunk is renamed into the store.
    if (!writeNewFile(path, kServedFileMode, packed, length, FileFlush::None)) {
        error = "cannot write the chunk " + quotedName(path) + ": " + errorText(errno);
        return false;
    }
    return true;
}

// The number of distinct chunks claimed in this run, counting any whose write failed.
std::size_t ChunkStore::stagedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return staged_.size();
}

bool ChunkStore::commitChunks(std::string& error) {
    // The lock is held for the whole move, so nothing can be staged while chunks are renamed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (staged_.empty()) {
        return true;
    }
    const std::string store = outDir_ + "/" + chunkIndex::kStoreFolder;
    std::unordered_set<std::string> readyFolders;
    const auto makeStoreFolder = [](const std::string& path) {
        // An existing folder is accepted only when it is a real folder, so a file or a link in its
        // place fails the commit.
        return makeFolder(path, kServedFolderMode) || (errno == EEXIST && isRealFolder(path));
    };
    if (!makeStoreFolder(store)) {
        error = "cannot create the chunk store " + quotedName(store) + ": " + errorText(errno);
        return false;
    }
    for (const auto& [hex, length] : staged_) {
        const std::string folder = store + "/" + hex.substr(0, 2);
        // Each two-hex folder is created only the first time one of its chunks is seen.
        if (readyFolders.insert(folder).second && !makeStoreFolder(folder)) {
            error = "cannot create the folder " + quotedName(folder) + ": " + errorText(errno);
            return false;
        }
        const std::string staged = stagingDir_ + "/" + hex;
        const std::string target = folder + "/" + hex;
        // The first failure stops the commit; chunks already renamed stay in the store.
        if (rename(staged.c_str(), target.c_str()) != 0) {
            error = "cannot move the chunk " + hex + " into place: " + errorText(errno);
            return false;
        }
    }
    return true;
}

// Every chunk the new index names is collected first, so only files outside that set are removed.
// The walk follows the same rules as removeLegacyChunkStore: two-hex folders, 64-hex regular files
// with a matching prefix, and no links.
std::size_t ChunkStore::prune(const ChunkIndex& current, std::vector<std::string>& errors) {
    namespace fs = std::filesystem;
    std::unordered_set<std::string> used;
    for (const auto& [name, file] : current.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            used.insert(chunkNameHex(chunk.name));
        }
    }
    const fs::path store = fs::path(outDir_) / chunkIndex::kStoreFolder;
    std::size_t removed = 0;
    const std::error_code walkError = walkFolder(store, [&](const fs::directory_entry& folder) {
        const std::string prefix = folder.path().filename().string();
        std::error_code typeError;
        if (!isLowerHex(prefix, 2) || !folder.is_directory(typeError) || folder.is_symlink(typeError)) {
            return;
        }
        const std::error_code listError = walkFolder(folder.path(), [&](const fs::directory_entry& entry) {
            const std::string hex = entry.path().filename().string();
            if (!isLowerHex(hex, 64) || hex.compare(0, 2, prefix) != 0 ||
                !entry.is_regular_file(typeError) || entry.is_symlink(typeError) || used.count(hex) != 0) {
                return;
            }
            if (unlink(entry.path().c_str()) != 0) {
                errors.push_back("cannot remove the chunk " + quotedName(entry.path().string()) + ": " +
                                 errorText(errno));
                return;
            }
            ++removed;
        });
        if (listError) {
            errors.push_back("cannot read " + quotedName(folder.path().string()) + ": " + listError.message());
        }
        // Left alone when anything remains in it.
        rmdir(folder.path().c_str());
    });
    if (walkError && walkError != std::errc::no_such_file_or_directory) {
        errors.push_back("cannot read " + quotedName(store.string()) + ": " + walkError.message());
    }
    // The store goes only if the walk left it empty.
    rmdir(store.c_str());
    return removed;
}

// Files that were not cut are left out; the first of two files with the same name wins.
ChunkIndex chunkIndexOf(const std::vector<PackedFile>& files) {
    ChunkIndex index;
    for (const PackedFile& file : files) {
        if (file.chunked) {
            index.files.emplace(file.entry.name, *file.chunked);
        }
    }
    return index;
}

// pending_ holds the start of a chunk that crosses pieces, and it never exceeds kMaxChunk. packed_
// is deflateBound of the largest chunk, so a single deflate call with Z_FINISH always has room.
// The packer thread starts last, once the stream and buffers exist.
ChunkCutter::ChunkCutter(ChunkStore& store, int level)
    : store_(store), pending_(new unsigned char[chunking::kMaxChunk]) {
    // The same stream settings as the whole files (compress2's).
    if (deflateInit(&stream_, level) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    streamReady_ = true;
    packedCapacity_ = deflateBound(&stream_, chunking::kMaxChunk);
    packed_.reset(new unsigned char[packedCapacity_]);
    packer_ = std::thread([this] { packLoop(); });
}

// The stop is set under the lock and every waiter is woken. packLoop returns only once the queue
// is empty, so the join waits for queued chunks to be packed. deflateEnd comes after the join, so
// the thread never uses a freed stream.
ChunkCutter::~ChunkCutter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    packer_.join();
    if (streamReady_) {
        deflateEnd(&stream_);
    }
}

// Resets the chunker, the chunk list and pending bytes left by an unfinished file. Lengths the
// packer reported are cleared under the lock, because the packer thread writes them.
void ChunkCutter::start() {
    std::vector<ChunkBoundary> discarded;
    chunker_.finish(discarded);
    chunks_.clear();
    pendingLength_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    packedLengths_.clear();
}

// pieceStart is how many bytes were fed before this piece, so boundaries become offsets within it.
// For example, with 3000 bytes pending and a chunk at 10000 of 5000 bytes, pieceStart is 13000 and
// end is 2000. Those 2000 bytes finish the pending 5000. Bytes after the last cut go to pending
// for the next piece.
bool ChunkCutter::add(const unsigned char* data, std::size_t length, std::string& error) {
    const std::uint64_t pieceStart = chunker_.bytesFed();
    done_.clear();
    chunker_.feed(data, length, done_);
    std::size_t used = 0;  // bytes of this piece already in a cut chunk
    for (const ChunkBoundary& boundary : done_) {
        const std::size_t end = static_cast<std::size_t>(boundary.offset + boundary.length - pieceStart);
        if (boundary.offset < pieceStart) {
            // Began in an earlier piece: complete the pending bytes.
            std::memcpy(pending_.get() + pendingLength_, data, end);
            pendingLength_ = 0;
            if (!storeChunk(boundary, pending_.get(), error)) {
                return false;
            }
        } else if (!storeChunk(boundary, data + (boundary.offset - pieceStart), error)) {
            return false;
        }
        used = end;
    }
    std::memcpy(pending_.get() + pendingLength_, data + used, length - used);
    pendingLength_ += length - used;
    // Also reports a failure the packer thread had, even when this piece cut no chunk.
    return !failed(error);
}

bool ChunkCutter::finish(std::vector<IndexedChunk>& chunks, std::string& error) {
    done_.clear();
    // The chunker's remaining chunks are packed from the pending bytes.
    chunker_.finish(done_);
    for (const ChunkBoundary& boundary : done_) {
        if (!storeChunk(boundary, pending_.get(), error)) {
            return false;
        }
    }
    pendingLength_ = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait lasts until every queued chunk is packed and no job is in the packer's hands,
        // or until it has failed.
        changed_.wait(lock, [this] { return (queue_.empty() && busy_ == 0) || !packError_.empty(); });
        if (!packError_.empty()) {
            error = packError_;
            return false;
        }
        // Lengths come back in packing order, so each one is placed by the index its job carried.
        for (const auto& [index, packedLength] : packedLengths_) {
            chunks_[index].packedLength = packedLength;
        }
        packedLengths_.clear();
    }
    chunks = std::move(chunks_);
    chunks_.clear();
    return true;
}

// The packer's first error, if any, is copied into error.
bool ChunkCutter::failed(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packError_.empty()) {
        return false;
    }
    error = packError_;
    return true;
}

// The entry is added with a packed length of 0. A chunk already staged or stored just takes its
// known length and is never packed again.
bool ChunkCutter::storeChunk(const ChunkBoundary& boundary, const unsigned char* bytes, std::string& error) {
    chunks_.push_back(IndexedChunk{boundary.name, boundary.offset, boundary.length, 0});
    if (const std::optional<std::uint32_t> known = store_.packedLengthOf(boundary.name)) {
        chunks_.back().packedLength = *known;
        return true;
    }
    PackJob job;
    job.index = chunks_.size() - 1;
    job.name = boundary.name;
    // The bytes are copied because the piece and pending_ are reused once this call returns.
    job.bytes.assign(bytes, bytes + boundary.length);
    std::unique_lock<std::mutex> lock(mutex_);
    // At most kQueuedChunks jobs wait at a time, so cutting blocks while the packer falls behind;
    // a packer error ends the wait.
    changed_.wait(lock, [this] { return queue_.size() < kQueuedChunks || !packError_.empty(); });
    if (!packError_.empty()) {
        error = packError_;
        return false;
    }
    queue_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void ChunkCutter::packLoop() noexcept {
    for (;;) {
        PackJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A stop ends the loop only once the queue is empty, so every queued chunk is still
            // packed.
            changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
            // busy_ is raised under the same lock as the pop. finish() therefore never sees an
            // empty queue with busy_ at 0 while a job is still in flight.
            ++busy_;
        }
        // Wakes a storeChunk waiting for room in the queue.
        changed_.notify_all();
        std::uint32_t packedLength = 0;
        std::string error;
        bool packed = false;
        try {
            packed = packOne(job, packedLength, error);
        } catch (const std::exception& e) {
            error = std::string("packing a chunk failed: ") + e.what();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            if (packed) {
                packedLengths_.emplace_back(job.index, packedLength);
            } else if (packError_.empty()) {
                // Only the first error is kept; any later ones are dropped, and everything waiting
                // stops at the first.
                packError_ = error;
            }
        }
        changed_.notify_all();
    }
}

bool ChunkCutter::packOne(PackJob& job, std::uint32_t& packedLength, std::string& error) {
    // The one stream is reset and reused for every chunk, keeping the level it was given at
    // construction.
    if (deflateReset(&stream_) != Z_OK) {
        error = "zlib cannot start a chunk";
        return false;
    }
    stream_.next_in = job.bytes.data();
    stream_.avail_in = static_cast<uInt>(job.bytes.size());
    stream_.next_out = packed_.get();
    stream_.avail_out = static_cast<uInt>(packedCapacity_);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
        error = "zlib failed while packing a chunk";
        return false;
    }
    // The packed length is the room used. With a capacity of 70000 bytes and 62000 left, the chunk
    // packed to 8000 bytes.
    packedLength = static_cast<std::uint32_t>(packedCapacity_ - stream_.avail_out);
    return store_.stage(job.name, packed_.get(), packedLength, error);
}

}  // namespace pack
