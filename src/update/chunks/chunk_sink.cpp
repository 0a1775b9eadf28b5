// A chunk's raw deflate segment in ─► inflated, hashed ─► its staged part
// file, renamed into place once the name matches. See chunk_sink.h.
#include "chunks/chunk_sink.h"

#include <memory>
#include <utility>

namespace {

// The inflater's output buffer size; inflated bytes pass through a buffer of this size on their
// way to keep().
constexpr std::size_t kOutputSize = 64 * 1024;

// Every sink runs on the transfer thread, one call at a time.
unsigned char* outputBuffer() {
    // One buffer per thread, allocated on the first call and freed when the thread ends; every
    // sink on that thread shares it, so its contents mean nothing between inflate() calls.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kOutputSize]);
    return buffer.get();
}

}  // namespace

ChunkSink::ChunkSink(std::string stagedPath, IndexedChunk chunk)
    : stagedPath_(std::move(stagedPath)), partPath_(stagedPath_ + ".part"), chunk_(chunk) {}

ChunkSink::~ChunkSink() {
    // The handle is released first so the removal below acts on a closed file.
    part_.reset();
    // Failed, or begun and never finished.
    if (!failure_.empty() || inflater_.running()) {
        std::remove(partPath_.c_str());
    }
}

bool ChunkSink::restart() {
    // Every attempt begins from nothing; calling finish() and ignoring its result drops any digest
    // left from an earlier attempt.
    packed_ = 0;
    failure_.clear();
    hasher_.finish();
    if (!inflater_.start(CappedInflater::Format::RawDeflate)) {
        failure_ = "no memory to inflate";
        return false;
    }
    // "wb" truncates, so bytes from an earlier attempt are gone and the part file always starts at
    // byte 0.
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
    // A resumed offset is refused without calling restart(), because inflate and hash state cannot
    // be rebuilt from the middle of a segment.
    return offset == 0 && restart();
}

bool ChunkSink::write(const unsigned char* data, std::size_t size) {
    // Counted before the check, so a write that crosses the cap is refused whole: packedLength
    // 100, packed_ 90, size 20 gives 110 and fails.
    packed_ += size;
    if (packed_ > chunk_.packedLength) {
        failure_ = "more bytes than its packed length";
        return false;
    }
    const CappedInflater::Status status = inflate(data, size);
    // Only the empty block that finish() appends may end the stream; a segment that ends it by
    // itself is refused.
    if (status == CappedInflater::Status::StreamEnd) {
        failure_ = "its segment ends the stream";
        return false;
    }
    // Corrupt, OverCap and OutputRefused all stop the transfer here.
    return status == CappedInflater::Status::More;
}

CappedInflater::Status ChunkSink::inflate(const unsigned char* data, std::size_t size) {
    const CappedInflater::Status status = inflater_.inflate(
        data, size, chunk_.length, {outputBuffer(), kOutputSize},
        [this](const unsigned char* out, std::size_t count) { return keep(out, count); });
    switch (status) {
    case CappedInflater::Status::More:
    case CappedInflater::Status::StreamEnd:
        break;
    case CappedInflater::Status::Corrupt:
        failure_ = "its deflate segment is damaged";
        break;
    case CappedInflater::Status::OverCap:
        failure_ = "it inflates past its length";
        break;
    case CappedInflater::Status::OutputRefused:
        break;  // keep() noted why
    }
    return status;
}

// A segment ends with a full flush, byte-aligned between blocks: a final
// empty stored block after it must end the stream with nothing left over.
bool ChunkSink::endsAtFullFlush() {
    return inflate(chunkIndex::kFinalEmptyBlock, sizeof chunkIndex::kFinalEmptyBlock) ==
               CappedInflater::Status::StreamEnd &&
           inflater_.unusedInput() == 0;
}

bool ChunkSink::keep(const unsigned char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, part_.get()) != size) {
        failure_ = "the chunk could not be written";
        return false;
    }
    hasher_.add(data, size);
    return true;
}

std::string ChunkSink::finish() {
    if (failure_.empty() && packed_ != chunk_.packedLength) {
        failure_ = "its segment is not the length listed";
    }
    // endsAtFullFlush() can set its own reason (a Corrupt status, say); the trailing check keeps
    // that reason instead of overwriting it.
    if (failure_.empty() && !endsAtFullFlush() && failure_.empty()) {
        failure_ = "its segment does not end at a full flush";
    }
    // A short segment stays under the cap yet fails here, since produced() must equal the length
    // exactly.
    if (failure_.empty() && inflater_.produced() != chunk_.length) {
        failure_ = "it inflates to another length";
    }
    // Closing flushes buffered writes, so a write error can first show up here.
    if (failure_.empty() && !closeFile(part_)) {
        failure_ = "the chunk could not be written";
    }
    part_.reset();
    if (failure_.empty() && hasher_.finish() != chunk_.name) {
        failure_ = "its bytes do not match its name";
    }
    if (failure_.empty()) {
        // std::rename onto an existing file is implementation-defined, so any staged file of that
        // name is removed first.
        std::remove(stagedPath_.c_str());
        if (std::rename(partPath_.c_str(), stagedPath_.c_str()) != 0) {
            failure_ = "the chunk could not be written";
        }
    }
    // Once the inflater is stopped, the destructor no longer treats the part file as an unfinished
    // attempt.
    inflater_.stop();
    if (!failure_.empty()) {
        std::remove(partPath_.c_str());
    }
    return failure_;
}
