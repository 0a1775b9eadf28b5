#pragma once
// The segments of large files, compressed by whichever worker of a pack run
// is free. A large file cut into chunks has its zlib stream fully flushed at
// every chunk's end, so a run of whole chunks deflates alone; its owner
// (the worker reading it) hands such runs here and writes their output in
// file order:
//
//   owner: pieces read ─► whole chunks gathered into a Segment ─► post()
//   any worker: take() ─► SegmentCompressor (a raw deflate stream, reset
//     for each segment, Z_FULL_FLUSH at each chunk's end, Z_FINISH after
//     the file's last) ─► done
//   owner: the front segment done ─► its bytes written ─► retire()
//
// Each segment starts from a reset stream, so the output depends on the
// file and the level alone, never on which worker or how many there are.
// At most a fixed number of segments per worker are posted and not yet
// written, which bounds the memory a run holds for them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

namespace pack {

struct Segment {
    std::vector<unsigned char> input;  // whole chunks, in file order
    std::vector<std::size_t> chunkEnds;  // end of each chunk in input, ascending
    bool last = false;  // the file's last: its stream is finished after it
    // Filled by the worker that compressed it.
    std::vector<unsigned char> output;
    std::vector<std::size_t> flushEnds;  // end of each chunk's data in output
    std::string error;
    std::atomic<bool> done{false};
};

// One per worker: the raw deflate state, reused for every segment.
class SegmentCompressor {
public:
    explicit SegmentCompressor(int level);
    ~SegmentCompressor();
    SegmentCompressor(const SegmentCompressor&) = delete;
    SegmentCompressor& operator=(const SegmentCompressor&) = delete;

    // Fills segment's output, flushEnds and error.
    void compress(Segment& segment);

private:
    bool deflateAll(const unsigned char* data, std::size_t count, int flush, Segment& segment);

    z_stream stream_{};
    bool ready_ = false;
};

class SegmentPool {
public:
    static constexpr std::size_t kSegmentBytes = 2 * 1024 * 1024;
    // Files at least this long are compressed by segments.
    static constexpr std::uint64_t kSplitFrom = 16 * 1024 * 1024;

    // openFiles: the files of the run; every worker ends one with fileDone().
    SegmentPool(unsigned workers, std::size_t openFiles);

    // True while the run holds its most segments: the owner then writes
    // its oldest (waitFor) or, holding none, waits for room.
    bool full();
    // Blocks, compressing queued segments meanwhile, until there is room.
    void waitForRoom(SegmentCompressor& helper);
    // Queues a segment.
    void post(const std::shared_ptr<Segment>& segment);
    // Blocks, compressing queued segments meanwhile, until segment is done.
    void waitFor(const Segment& segment, SegmentCompressor& helper);
    // The owner has written a done segment: room for another.
    void retire();

    // Compresses one queued segment; false when none was queued.
    bool runOne(SegmentCompressor& compressor);
    // A worker with no file left: compresses segments until every file is
    // done or stop is raised.
    void helpUntilDone(SegmentCompressor& compressor, const std::atomic<bool>& stop);
    void fileDone();
    // Wakes every waiting worker, to see a stop.
    void wakeAll();

private:
    std::shared_ptr<Segment> takeLocked();
    // Compresses queued segments, or waits for a change, until ready()
    // (called with the mutex held).
    template <typename Ready>
    void helpUntil(SegmentCompressor& helper, Ready ready);
    void compressUnlocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Segment>& segment,
                          SegmentCompressor& compressor);

    const std::size_t maxHeld_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Segment>> queue_;  // oldest first
    std::size_t held_ = 0;                         // posted and not yet retired
    std::size_t openFiles_;
};

}  // namespace pack
