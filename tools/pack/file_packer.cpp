// A source file read in fixed chunks ─► each chunk into the CRC-32 (and the
// SHA-256 when asked) ─► deflate, fully flushed where the chunk cutter says
// ─► the packed bytes written to the staged copy; checksum() reads without
// deflating.
#include "pack/file_packer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <stdexcept>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/text.h"
#include "pack/display_name.h"
#include "pack/release_scan.h"
#include "pack/segment_pool.h"

namespace pack {

namespace {

// The two bytes deflateInit starts a stream with at this level (window 32
// KiB, no dictionary), so a stream written by segments reads as one.
std::array<unsigned char, 2> zlibHeader(int level) {
    // Maps the level to the two FLEVEL bits that sit above FCHECK: below 2 gives 0, 2 to 5 gives
    // 1, 6 gives 2, and 7 to 9 gives 3.
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (levelFlags << 6);
    // FCHECK makes the two bytes, read as one big-endian number, a multiple of 31. For level 6,
    // 0x7880 is 30848, and 30848 % 31 is 3, so 28 is added and the header becomes 0x789C.
    header += 31 - header % 31;
    return {static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header & 0xFF)};
}

// The segments one file has posted and not yet written, in file order;
// whatever is left when the file ends early is handed back to the pool.
class HeldSegments {
public:
    explicit HeldSegments(SegmentPool& pool) : pool_(pool) {}
    // Each segment that was posted but never popped is retired here, so every post is matched by
    // one retire even when packInSegments returns early.
    ~HeldSegments() {
        for (std::size_t i = 0; i < held_.size(); ++i) pool_.retire();
    }
    HeldSegments(const HeldSegments&) = delete;
    HeldSegments& operator=(const HeldSegments&) = delete;

    void post(const std::shared_ptr<Segment>& segment) {
        pool_.post(segment);
        held_.push_back(segment);
    }
    bool empty() const { return held_.empty(); }
    // Only the oldest segment is checked because segments are written in file order, so a later
    // segment that finished first still waits.
    bool frontDone() const { return !held_.empty() && held_.front()->done.load(std::memory_order_acquire); }
    // Waits for the oldest segment (compressing others meanwhile) and hands it over.
    std::shared_ptr<Segment> popFront(SegmentCompressor& helper) {
        std::shared_ptr<Segment> front = held_.front();
        pool_.waitFor(*front, helper);
        held_.pop_front();
        // The segment is retired once it has left held_, so the destructor does not retire it a
        // second time.
        pool_.retire();
        return front;
    }

private:
    SegmentPool& pool_;
    std::deque<std::shared_ptr<Segment>> held_;
};

bool writeSegment(int targetFd, const Segment& segment, StreamResult& result, std::string& error) {
    if (!segment.error.empty()) {
        error = segment.error;
        return false;
    }
    // A segment's flush ends are offsets into its own output. Adding the packed length so far (the
    // header plus the segments already written) turns them into offsets in the whole stream.
    for (const std::size_t end : segment.flushEnds) result.flushEnds.push_back(result.packedLength + end);
    result.packedLength += segment.output.size();
    // The limit is checked before the write, so a segment that would push the stream past it is
    // not written.
    if (result.packedLength > kMaxFileSize) {
        error = "its packed copy would reach 2 GiB, more than update.dat can list";
        return false;
    }
    if (!writeAll(targetFd, segment.output.data(), segment.output.size())) {
        error = "cannot write its packed copy: " + errorText(errno);
        return false;
    }
    return true;
}

}  // namespace

FilePacker::FilePacker(int level, const std::atomic<bool>* stop, bool hash)
    : level_(level),
      stop_(stop), hash_(hash), input_(new unsigned char[kChunkSize]), output_(new unsigned char[kChunkSize]) {
    // libsodium is set up only when hashing was asked for.
    if (hash_ && sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
    // deflateInit's defaults (15 window bits, memory level 8, the default
    // strategy) are what compress2 uses, so the streams are byte for byte
    // the same as the updater's tests and tools expect.
    if (deflateInit(&stream_, level) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    streamReady_ = true;
}

FilePacker::~FilePacker() {
    if (streamReady_) {
        deflateEnd(&stream_);
    }
}

bool FilePacker::readChunk(int sourceFd, std::size_t& count, std::string& error) {
    count = 0;
    // The stop flag is checked once per chunk, so a raised stop ends the file at the next chunk
    // boundary.
    if (stopped()) {
        error = kStopped;
        return false;
    }
    // Reading continues until the chunk is full or read returns 0, so a short count means end of
    // file, and pack and packInSegments depend on that. A read interrupted by EINTR is retried.
    while (count < kChunkSize) {
        const ssize_t got = ::read(sourceFd, input_.get() + count, kChunkSize - count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot read it: " + errorText(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    return true;
}

bool FilePacker::writeOutput(int targetFd, std::size_t count, std::string& error) {
    if (!writeAll(targetFd, output_.get(), count)) {
        error = "cannot write its packed copy: " + errorText(errno);
        return false;
    }
    return true;
}

void FilePacker::startHash() {
    if (hash_) {
        crypto_hash_sha256_init(&hashState_);
    }
}

void FilePacker::addInput(std::size_t count, StreamResult& result) {
    result.crc = crc32Update(result.crc, input_.get(), count);
    result.length += count;
    if (hash_) {
        crypto_hash_sha256_update(&hashState_, input_.get(), count);
    }
}

void FilePacker::finishHash(StreamResult& result) {
    if (!hash_) {
        return;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hashState_, digest);
    result.sha256 = hexText(digest, sizeof digest);
}

bool FilePacker::checksum(int sourceFd, const ReadCounter& counter, StreamResult& result, std::string& error) {
    result = StreamResult{};
    startHash();
    for (;;) {
        std::size_t count = 0;
        if (!readChunk(sourceFd, count, error)) {
            return false;
        }
        // A read of zero bytes is the end, so an empty source returns at once with length 0 and
        // the CRC still at its reset value.
        if (count == 0) {
            finishHash(result);
            return true;
        }
        addInput(count, result);
        if (counter) {
            counter(count);
        }
    }
}

bool FilePacker::deflateInput(int targetFd, const unsigned char* data, std::size_t count, int flush,
                              StreamResult& result, std::string& error) {
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(count);
    int status = Z_OK;
    // A completely filled output buffer means deflate may be holding more output, so deflate is
    // called again until a round leaves room. Each round's output is written before the next round
    // reuses the buffer.
    do {
        stream_.next_out = output_.get();
        stream_.avail_out = static_cast<uInt>(kChunkSize);
        status = deflate(&stream_, flush);
        // Only a stream error stops the file. A round that can make no progress (Z_BUF_ERROR) just
        // ends the loop.
        if (status == Z_STREAM_ERROR) {
            error = "zlib failed while packing it";
            return false;
        }
        const std::size_t produced = kChunkSize - stream_.avail_out;
        result.packedLength += produced;
        // The size is checked before the write, so no packed bytes beyond the limit reach the
        // target.
        if (result.packedLength > kMaxFileSize) {
            error = "its packed copy would reach 2 GiB, more than update.dat can list";
            return false;
        }
        if (!writeOutput(targetFd, produced, error)) {
            return false;
        }
    } while (stream_.avail_out == 0);
    // With Z_FINISH, any status other than Z_STREAM_END once the loop ends means the stream was
    // left incomplete.
    if (flush == Z_FINISH && status != Z_STREAM_END) {
        error = "zlib did not finish the stream";
        return false;
    }
    return true;
}

bool FilePacker::pack(int sourceFd, int targetFd, const ReadCounter& counter, StreamResult& result,
                      std::string& error, const CutTap& cuts) {
    result = StreamResult{};
    // The worker's single stream is reset for each file rather than set up again.
    if (deflateReset(&stream_) != Z_OK) {
        error = "zlib cannot start a stream";
        return false;
    }
    startHash();
    std::uint64_t flushedAt = 0;  // source offset of the last full flush
    for (;;) {
        std::size_t count = 0;
        if (!readChunk(sourceFd, count, error)) {
            return false;
        }
        // This is the source offset of the chunk's first byte, used to turn the tap's source
        // offsets into positions in input_.
        const std::uint64_t pieceStart = result.length;
        addInput(count, result);
        if (result.length > kMaxFileSize) {
            error = "grew to 2 GiB or more while it was packed";
            return false;
        }
        cuts_.clear();
        // The tap only ever sees non-empty pieces.
        if (cuts && count > 0 && !cuts(input_.get(), count, cuts_, error)) {
            return false;
        }
        if (counter && count > 0) {
            counter(count);
        }
        // Each chunk's deflate data ends with a full flush: byte-aligned,
        // no back references across it, so the segment inflates alone.
        std::size_t done = 0;
        for (const std::uint64_t cut : cuts_) {
            // Example with 256 KiB chunks: the second chunk starts at 262144, so a cut at 300000
            // ends 37856 bytes into it, and input_ from done to 37856 is deflated and fully
            // flushed.
            const std::size_t end = static_cast<std::size_t>(cut - pieceStart);
            // A cut at or before the last flush (repeated or descending) or one past this chunk is
            // rejected. In that case error is still empty, which tells it apart from a
            // deflateInput failure.
            if (cut <= flushedAt || end > count ||
                !deflateInput(targetFd, input_.get() + done, end - done, Z_FULL_FLUSH, result, error)) {
                if (error.empty()) {
                    error = "the chunker cut it out of order";
                }
                return false;
            }
            // The packed length after the flush marks where this chunk's compressed bytes end.
            result.flushEnds.push_back(result.packedLength);
            flushedAt = cut;
            done = end;
        }
        // A short read means the end: readChunk only stops early there.
        if (count == kChunkSize) {
            if (!deflateInput(targetFd, input_.get() + done, count - done, Z_NO_FLUSH, result, error)) {
                return false;
            }
            continue;
        }
        // At the end, the bytes after the last cut get their own full flush, so the last chunk
        // also ends on one. If the source size is a multiple of kChunkSize, count is 0 here, and
        // this flush of no new bytes still closes the data left unflushed from the previous chunk.
        if (cuts && result.length > flushedAt) {
            if (!deflateInput(targetFd, input_.get() + done, count - done, Z_FULL_FLUSH, result, error)) {
                return false;
            }
            result.flushEnds.push_back(result.packedLength);
            done = count;
        }
        // Z_FINISH ends the stream. When the flush above ran, this call gets no new bytes.
        if (!deflateInput(targetFd, input_.get() + done, count - done, Z_FINISH, result, error)) {
            return false;
        }
        finishHash(result);
        return true;
    }
}

bool FilePacker::readPiece(int sourceFd, const ReadCounter& counter, StreamResult& result, Segment& segment,
                           std::size_t& count, std::string& error) {
    if (!readChunk(sourceFd, count, error)) {
        return false;
    }
    addInput(count, result);
    // The Adler-32 of the whole source is computed here because the segments are compressed
    // separately and this packer writes the trailer itself.
    adler_ = adler32_z(adler_, input_.get(), count);
    if (result.length > kMaxFileSize) {
        error = "grew to 2 GiB or more while it was packed";
        return false;
    }
    // The piece is copied into the segment being built and stays there until a cut closes that
    // segment.
    segment.input.insert(segment.input.end(), input_.get(), input_.get() + count);
    if (counter && count > 0) {
        counter(count);
    }
    return true;
}

bool FilePacker::packInSegments(int sourceFd, int targetFd, const ReadCounter& counter, StreamResult& result,
                                std::string& error, const CutTap& cuts, const LastCuts& lastCuts,
                                SegmentPool& pool, SegmentCompressor& helper) {
    result = StreamResult{};
    startHash();
    // Calling adler32_z with no data returns Adler-32's starting value.
    adler_ = adler32_z(0, nullptr, 0);
    // The header is written here rather than by a segment compressor, so the segments hold only
    // deflate data between this header and the trailer.
    const std::array<unsigned char, 2> header = zlibHeader(level_);
    if (!writeAll(targetFd, header.data(), header.size())) {
        error = "cannot write its packed copy: " + errorText(errno);
        return false;
    }
    // The two header bytes are counted so that the flush ends shifted in writeSegment become
    // offsets in the whole stream.
    result.packedLength = header.size();
    HeldSegments held(pool);
    // This file's oldest segments are written first: the room they take is
    // only freed by writing them.
    const auto makeRoom = [&] {
        // Finished segments at the front are written at once. While the pool is full, the front
        // segment is waited for (popFront compresses others meanwhile) and then written, because
        // writing is the only thing that frees room.
        while (held.frontDone() || (!held.empty() && pool.full())) {
            if (!writeSegment(targetFd, *held.popFront(helper), result, error)) return false;
        }
        pool.waitForRoom(helper);
        return true;
    };
    auto segment = std::make_shared<Segment>();
    segment->input.reserve(SegmentPool::kSegmentBytes + 2 * kChunkSize);
    std::uint64_t segmentStart = 0;  // source offset of the segment's first byte
    for (bool end = false; !end;) {
        std::size_t count = 0;
        if (!readPiece(sourceFd, counter, result, *segment, count, error)) {
            return false;
        }
        end = count < kChunkSize;  // readChunk stops early only at the end
        cuts_.clear();
        if (count > 0 && !cuts(input_.get(), count, cuts_, error)) {
            return false;
        }
        // lastCuts adds the chunk ends the tap has not yet reported by the end of the file. They
        // then go through the same loop as the others.
        if (end) {
            lastCuts(cuts_);
        }
        for (const std::uint64_t cut : cuts_) {
            // Chunk ends are stored relative to the start of the segment.
            segment->chunkEnds.push_back(static_cast<std::size_t>(cut - segmentStart));
            // A segment is closed only at a cut that lies at least kSegmentBytes into it. So every
            // segment holds whole chunks and reaches that size, except the last one.
            if (cut - segmentStart < SegmentPool::kSegmentBytes) {
                continue;
            }
            // Whole chunks are a segment; the bytes after the cut start the next.
            auto next = std::make_shared<Segment>();
            next->input.reserve(SegmentPool::kSegmentBytes + 2 * kChunkSize);
            // When the cut falls at the end of the data read so far, next starts empty. If that is
            // also the end of the file, an empty segment is posted as the last one.
            next->input.assign(segment->input.begin() + static_cast<std::ptrdiff_t>(cut - segmentStart),
                               segment->input.end());
            segment->input.resize(static_cast<std::size_t>(cut - segmentStart));
            // Any later cuts in this piece are then measured from the new segment's start.
            segmentStart = cut;
            // Room is made before the post so the pool never holds more than it allows.
            if (!makeRoom()) return false;
            held.post(segment);
            segment = std::move(next);
        }
    }
    segment->last = true;
    if (!makeRoom()) return false;
    held.post(segment);
    // The remaining segments are written in file order, each one waited for and, if needed,
    // compressed by this worker.
    while (!held.empty()) {
        if (!writeSegment(targetFd, *held.popFront(helper), result, error)) return false;
    }
    // The Adler-32 trailer is written big-endian, as a zlib stream ends.
    const unsigned char trailer[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                      static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    if (!writeAll(targetFd, trailer, sizeof trailer)) {
        error = "cannot write its packed copy: " + errorText(errno);
        return false;
    }
    result.packedLength += sizeof trailer;
    finishHash(result);
    return true;
}

}  // namespace pack
