#include "chunks/chunk_sink.h"

#include <memory>
#include <utility>

namespace {

constexpr std::size_t kOutputSize = 64 * 1024;

// Every sink runs on the transfer thread, one call at a time.
unsigned char* outputBuffer() {
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kOutputSize]);
    return buffer.get();
}

}  // namespace

ChunkSink::ChunkSink(std::string stagedPath, IndexedChunk chunk)
    : stagedPath_(std::move(stagedPath)), partPath_(stagedPath_ + ".part"), chunk_(chunk) {}

ChunkSink::~ChunkSink() {
    if (streamReady_) {
        inflateEnd(&stream_);
    }
    part_.reset();
    if (!failure_.empty() || streamReady_) {
        std::remove(partPath_.c_str());
    }
}

bool ChunkSink::restart() {
    if (streamReady_) {
        inflateEnd(&stream_);
        streamReady_ = false;
    }
    stream_ = z_stream{};
    packed_ = 0;
    inflated_ = 0;
    streamEnded_ = false;
    failure_.clear();
    hasher_.finish();
    if (inflateInit(&stream_) != Z_OK) {
        failure_ = "no memory to inflate";
        return false;
    }
    streamReady_ = true;
    part_.reset(std::fopen(partPath_.c_str(), "wb"));
    if (!part_) {
        failure_ = "the chunk could not be written";
        return false;
    }
    return true;
}

bool ChunkSink::begin(std::uint64_t offset) {
    if (abandoned_) {
        failure_ = "no longer needed";
        return false;
    }
    return offset == 0 && restart();
}

bool ChunkSink::write(const unsigned char* data, std::size_t size) {
    packed_ += size;
    if (streamEnded_ || packed_ > chunk_.packedLength) {
        failure_ = "more bytes than its packed length";
        return false;
    }
    unsigned char* buffer = outputBuffer();
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    do {
        stream_.next_out = buffer;
        stream_.avail_out = static_cast<uInt>(kOutputSize);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            failure_ = "its zlib stream is damaged";
            return false;
        }
        const std::size_t produced = kOutputSize - stream_.avail_out;
        inflated_ += produced;
        if (inflated_ > chunk_.length) {
            failure_ = "it inflates past its length";
            return false;
        }
        if (produced > 0 && std::fwrite(buffer, 1, produced, part_.get()) != produced) {
            failure_ = "the chunk could not be written";
            return false;
        }
        hasher_.add(buffer, produced);
        if (status == Z_STREAM_END) {
            streamEnded_ = true;
            if (stream_.avail_in != 0) {
                failure_ = "bytes after its zlib stream";
                return false;
            }
            return true;
        }
    } while (stream_.avail_out == 0 || stream_.avail_in > 0);
    return true;
}

std::string ChunkSink::finish() {
    if (failure_.empty() && !closeFile(part_)) {
        failure_ = "the chunk could not be written";
    }
    part_.reset();
    if (failure_.empty() &&
        (!streamEnded_ || packed_ != chunk_.packedLength || inflated_ != chunk_.length)) {
        failure_ = "its stream is not the length listed";
    }
    if (failure_.empty() && hasher_.finish() != chunk_.name) {
        failure_ = "its bytes do not match its name";
    }
    if (failure_.empty()) {
        std::remove(stagedPath_.c_str());
        if (std::rename(partPath_.c_str(), stagedPath_.c_str()) != 0) {
            failure_ = "the chunk could not be written";
        }
    }
    if (streamReady_) {
        inflateEnd(&stream_);
        streamReady_ = false;
    }
    if (!failure_.empty()) {
        std::remove(partPath_.c_str());
    }
    return failure_;
}
