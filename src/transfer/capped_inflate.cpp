// Compressed bytes in ─► zlib ─► the caller's output, refused past the
// cap. See capped_inflate.h.
#include "transfer/capped_inflate.h"

namespace {

// avail_in is 32 bits wide; the transfer engine hands on no more than this
// at a time anyway.
constexpr std::size_t kMaxInputPiece = 256 * 1024;

}  // namespace

CappedInflater::~CappedInflater() {
    stop();
}

bool CappedInflater::start(Format format) {
    stop();
    stream_ = z_stream{};
    ended_ = false;
    unusedInput_ = 0;
    produced_ = 0;
    running_ = (format == Format::Zlib ? inflateInit(&stream_) : inflateInit2(&stream_, -MAX_WBITS)) == Z_OK;
    return running_;
}

void CappedInflater::stop() {
    if (running_) {
        // Fails only for a stream zlib never set up, which running_ rules out.
        inflateEnd(&stream_);
        running_ = false;
    }
}

CappedInflater::Status CappedInflater::inflate(const unsigned char* data, std::size_t size,
                                               std::uint64_t cap, std::span<unsigned char> buffer,
                                               const Output& output) {
    if (!running_) {
        return Status::Corrupt;
    }
    if (ended_) {
        unusedInput_ = size;
        return Status::StreamEnd;
    }
    while (size > 0) {
        const std::size_t piece = size < kMaxInputPiece ? size : kMaxInputPiece;
        stream_.next_in = const_cast<unsigned char*>(data);
        stream_.avail_in = static_cast<uInt>(piece);
        data += piece;
        size -= piece;
        const Status status = inflatePiece(cap, buffer, output);
        if (status == Status::StreamEnd) {
            unusedInput_ += size;
        }
        if (status != Status::More) {
            return status;
        }
    }
    return Status::More;
}

CappedInflater::Status CappedInflater::inflatePiece(std::uint64_t cap,
                                                    std::span<unsigned char> buffer,
                                                    const Output& output) {
    for (;;) {
        stream_.next_out = buffer.data();
        stream_.avail_out = static_cast<uInt>(buffer.size());
        const int status = ::inflate(&stream_, Z_NO_FLUSH);
        // Z_BUF_ERROR: no progress was possible, which is no fault here.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return Status::Corrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR, Z_STREAM_ERROR
        }
        const std::size_t count = buffer.size() - stream_.avail_out;
        if (count > 0) {
            if (produced_ + count > cap) {
                return Status::OverCap;
            }
            if (!output(buffer.data(), count)) {
                return Status::OutputRefused;
            }
            produced_ += count;
        }
        if (status == Z_STREAM_END) {
            ended_ = true;
            unusedInput_ = stream_.avail_in;
            return Status::StreamEnd;
        }
        const bool more = stream_.avail_out == 0 || (stream_.avail_in > 0 && status == Z_OK);
        if (!more) {
            return Status::More;
        }
    }
}
