// Fetched bytes ─► counted ─► inflated a piece at a time into one buffer
// ─► output counted and hashed ─► a verdict once the transfer ends.
#include "check/stream_check.h"

#include <algorithm>

#include "base/checksum.h"
#include "format/chunk_index.h"

namespace {

constexpr std::size_t kOutputPiece = 64 * 1024;

}  // namespace

StreamCheckSink::StreamCheckSink(StreamExpectation expected) : expected_(std::move(expected)) {}

StreamCheckSink::~StreamCheckSink() { release(); }

void StreamCheckSink::release() {
    if (inflating_) {
        inflateEnd(&zlib_);
        inflating_ = false;
    }
}

bool StreamCheckSink::begin(std::uint64_t offset) {
    if (offset != expected_.packedOffset) {
        answeredWhole_ = offset == 0;
        return false;  // a whole file, or a chunk's exact segment
    }
    release();
    verdict_ = StreamVerdict{};
    hasher_.finish();
    zlib_ = z_stream{};
    constexpr int kRawDeflate = -MAX_WBITS;
    inflating_ = (expected_.chunkName ? inflateInit2(&zlib_, kRawDeflate) : inflateInit(&zlib_)) == Z_OK;
    verdict_.notZlib = !inflating_;
    return true;
}

bool StreamCheckSink::write(const unsigned char* data, std::size_t size) {
    const std::uint64_t room = expected_.packedBytes - std::min(expected_.packedBytes, verdict_.packedBytes);
    if (size > room) {
        // What the updater would refuse too; no need to take it all.
        inflateSome(data, static_cast<std::size_t>(room));
        verdict_.packedBytes += room;
        verdict_.longer = true;
        return false;
    }
    verdict_.packedBytes += size;
    inflateSome(data, size);
    return true;
}

void StreamCheckSink::inflateSome(const unsigned char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (verdict_.streamEnded) {
        verdict_.bytesAfterStream = true;
        return;
    }
    if (!inflating_) {
        return;
    }
    static thread_local unsigned char output[kOutputPiece];
    zlib_.next_in = const_cast<unsigned char*>(data);
    zlib_.avail_in = static_cast<uInt>(size);
    while (zlib_.avail_in > 0) {
        zlib_.next_out = output;
        zlib_.avail_out = sizeof output;
        const int status = inflate(&zlib_, Z_NO_FLUSH);
        const std::size_t produced = sizeof output - zlib_.avail_out;
        verdict_.unpackedBytes += produced;
        verdict_.crc = crc32Update(verdict_.crc, output, produced);
        if (expected_.chunkName) {
            hasher_.add(output, produced);
        }
        if (status == Z_STREAM_END) {
            verdict_.streamEnded = true;
            verdict_.bytesAfterStream = zlib_.avail_in > 0;
            release();
            return;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            verdict_.notZlib = true;
            release();
            return;
        }
        if (verdict_.unpackedBytes > expected_.unpackedBytes) {
            release();  // longer than it should be: the count says enough
            return;
        }
        if (status == Z_BUF_ERROR && zlib_.avail_in > 0 && produced == 0) {
            verdict_.notZlib = true;
            release();
            return;
        }
    }
}

bool StreamCheckSink::endsAtFullFlush() {
    if (!inflating_ || verdict_.streamEnded) {
        return false;  // ended by a final block of its own, or already refused
    }
    unsigned char output[1];
    zlib_.next_in = const_cast<unsigned char*>(chunkIndex::kFinalEmptyBlock);
    zlib_.avail_in = sizeof chunkIndex::kFinalEmptyBlock;
    zlib_.next_out = output;
    zlib_.avail_out = sizeof output;
    return inflate(&zlib_, Z_FINISH) == Z_STREAM_END && zlib_.avail_in == 0 && zlib_.avail_out == sizeof output;
}

StreamVerdict StreamCheckSink::finish() {
    // A segment has no stream end of its own: all its bytes came, and it
    // ends where a full flush ends, as the updater checks it.
    if (expected_.chunkName && !verdict_.notZlib && !verdict_.longer &&
        verdict_.packedBytes == expected_.packedBytes) {
        if (endsAtFullFlush()) {
            verdict_.streamEnded = true;
        } else {
            verdict_.notAtFullFlush = true;
        }
    }
    release();
    if (expected_.chunkName) {
        verdict_.nameMatches = verdict_.streamEnded && hasher_.finish() == *expected_.chunkName;
    }
    return verdict_;
}
