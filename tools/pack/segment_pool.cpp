// Segments posted by the owners of large files ─► queue ─► compressed by
// any worker with a raw deflate stream of its own ─► marked done ─► the
// owner writes them in order and retires them. See segment_pool.h.
#include "pack/segment_pool.h"

#include <stdexcept>

namespace pack {

SegmentCompressor::SegmentCompressor(int level) {
    // Raw deflate (negative window bits): the owner writes the zlib header
    // and trailer around the file's segments.
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // ready_ turns true only after deflateInit2 succeeded, and the destructor calls deflateEnd
    // only when it is set.
    ready_ = true;
}

SegmentCompressor::~SegmentCompressor() {
    if (ready_) {
        deflateEnd(&stream_);
    }
}

// Feeds all count bytes with one flush mode. Each pass appends deflateBound(count) + 64 bytes of
// room, lets deflate fill it, then trims the vector back to what was written.
bool SegmentCompressor::deflateAll(const unsigned char* data, std::size_t count, int flush, Segment& segment) {
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(count);
    int status = Z_OK;
    do {
        const std::size_t used = segment.output.size();
        const std::size_t room = deflateBound(&stream_, static_cast<uLong>(count)) + 64;
        segment.output.resize(used + room);
        stream_.next_out = segment.output.data() + used;
        stream_.avail_out = static_cast<uInt>(room);
        status = deflate(&stream_, flush);
        segment.output.resize(used + room - stream_.avail_out);
        // Only Z_STREAM_ERROR fails here. Other statuses are judged by the loop condition and, for
        // Z_FINISH, by the check after the loop.
        if (status == Z_STREAM_ERROR) {
            segment.error = "zlib failed while packing it";
            return false;
        }
    } while (stream_.avail_out == 0);
    // Z_FINISH counts as done only when deflate reports Z_STREAM_END, meaning the final block is
    // written.
    if (flush == Z_FINISH && status != Z_STREAM_END) {
        segment.error = "zlib did not finish the stream";
        return false;
    }
    return true;
}

void SegmentCompressor::compress(Segment& segment) {
    segment.output.clear();
    segment.flushEnds.clear();
    // deflateReset keeps the level and window set in the constructor and drops the previous
    // segment's state.
    if (deflateReset(&stream_) != Z_OK) {
        segment.error = "zlib cannot start a stream";
        return;
    }
    // Room for the worst case at once, so the buffer is never grown (and
    // briefly held twice) on the way.
    segment.output.reserve(deflateBound(&stream_, static_cast<uLong>(segment.input.size())) +
                           64 * (segment.chunkEnds.size() + 2));
    // Chunks are deflated one by one with Z_FULL_FLUSH, and after each one the output length is
    // recorded. So flushEnds[i] pairs with chunkEnds[i]: chunkEnds {1 MiB, 2 MiB} gives two calls
    // of 1 MiB each and two flushEnds entries.
    std::size_t start = 0;
    for (const std::size_t end : segment.chunkEnds) {
        // On failure the error is already set and flushEnds is shorter than chunkEnds.
        if (!deflateAll(segment.input.data() + start, end - start, Z_FULL_FLUSH, segment)) {
            return;
        }
        segment.flushEnds.push_back(segment.output.size());
        start = end;
    }
    if (segment.last) {
        // With no input, Z_FINISH adds only the closing block after the last flushEnds entry. A
        // failure shows in segment.error.
        deflateAll(nullptr, 0, Z_FINISH, segment);
    }
    // The input is no longer needed: free it before the owner writes.
    std::vector<unsigned char>().swap(segment.input);
}

// Two segments per worker, so 4 workers allow 8 held. Zero workers counts as one, so the limit is
// 2 rather than 0, which would leave full() true forever.
SegmentPool::SegmentPool(unsigned workers, std::size_t openFiles)
    : maxHeld_(2 * static_cast<std::size_t>(workers == 0 ? 1 : workers)), openFiles_(openFiles) {}

// Called with mutex_ held; segments leave in the order they were posted.
std::shared_ptr<Segment> SegmentPool::takeLocked() {
    if (queue_.empty()) {
        return nullptr;
    }
    std::shared_ptr<Segment> segment = queue_.front();
    queue_.pop_front();
    return segment;
}

void SegmentPool::compressUnlocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Segment>& segment,
                                   SegmentCompressor& compressor) {
    // The mutex is released while compressing, so other workers can post, take or retire
    // meanwhile.
    lock.unlock();
    compressor.compress(*segment);
    lock.lock();
    // done is set and waiters are notified under the mutex. A waiter that has just seen done false
    // is then already waiting on changed_ and gets woken.
    segment->done.store(true, std::memory_order_release);
    changed_.notify_all();
}

// A waiter compresses whatever is queued, not only its own segment, and sleeps only when the queue
// is empty. ready() is rechecked after each segment and each wakeup.
template <typename Ready>
void SegmentPool::helpUntil(SegmentCompressor& helper, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ready()) {
        if (std::shared_ptr<Segment> segment = takeLocked()) {
            compressUnlocked(lock, segment, helper);
        } else {
            changed_.wait(lock);
        }
    }
}

bool SegmentPool::full() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A snapshot: the count may change as soon as the lock is released.
    return held_ >= maxHeld_;
}

void SegmentPool::waitForRoom(SegmentCompressor& helper) {
    helpUntil(helper, [this] { return held_ < maxHeld_; });
}

void SegmentPool::post(const std::shared_ptr<Segment>& segment) {
    std::lock_guard<std::mutex> lock(mutex_);
    // held_ counts a segment from post until retire, through queueing, compressing and writing, so
    // unwritten output counts against the limit too.
    ++held_;
    queue_.push_back(segment);
    changed_.notify_all();
}

void SegmentPool::waitFor(const Segment& segment, SegmentCompressor& helper) {
    // The segment may be compressed by another worker or by the owner itself inside helpUntil.
    helpUntil(helper, [&segment] { return segment.done.load(std::memory_order_acquire); });
}

void SegmentPool::retire() {
    std::lock_guard<std::mutex> lock(mutex_);
    --held_;
    changed_.notify_all();
}

// Does not block: with an empty queue it returns false at once.
bool SegmentPool::runOne(SegmentCompressor& compressor) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::shared_ptr<Segment> segment = takeLocked();
    if (!segment) {
        return false;
    }
    compressUnlocked(lock, segment, compressor);
    return true;
}

void SegmentPool::helpUntilDone(SegmentCompressor& compressor, const std::atomic<bool>& stop) {
    // stop is read without the mutex, so a worker asleep on changed_ sees it only after wakeAll().
    helpUntil(compressor, [this, &stop] { return openFiles_ == 0 || stop.load(); });
}

void SegmentPool::fileDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each file must end with exactly one call. When openFiles_ reaches 0, helpUntilDone returns.
    --openFiles_;
    changed_.notify_all();
}

void SegmentPool::wakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

}  // namespace pack
