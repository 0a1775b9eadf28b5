// Packed bytes in ─► the staging file and the capped inflater ─► the new
// file, CRC-32 (and SHA-256) on the way. See entry_sink.h.
#include "pass/entry_sink.h"

#include <utility>

#include "base/checksum.h"
#include "format/manifest.h"

namespace {

// One size serves the inflate output buffer, the replay read buffer and the stdio buffer of large
// files.
constexpr std::size_t kPieceSize = 256 * 1024;

// Every sink runs on the transfer thread, one call at a time: one buffer
// serves them all.
unsigned char* inflateBuffer() {
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPieceSize]);
    return buffer.get();
}

// Kept apart from the inflate buffer because during a replay the packed bytes sit in this one
// while the inflater fills the other in the same call.
unsigned char* replayBuffer() {
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPieceSize]);
    return buffer.get();
}

// setvbuf is only valid before the first I/O on the stream, so it runs right after fopen; a 300
// KiB entry gets a 256 KiB buffer, a 10 KiB one keeps the default.
FileHandle openWithBuffer(const std::string& path, const char* mode, std::uint64_t expected) {
    FileHandle file(std::fopen(path.c_str(), mode));
    if (file) {
        // Large files write in large pieces; small ones keep stdio's default.
        if (expected >= kPieceSize) {
            std::setvbuf(file.get(), nullptr, _IOFBF, kPieceSize);
        }
    }
    return file;
}

}  // namespace

EntrySink::EntrySink(EntryFiles files, EntryLimits limits)
    : files_(std::move(files)), limits_(limits) {}

EntrySink::~EntrySink() = default;

// Resets the totals and the inflater, then truncates the output with "wb"; the packed file is
// reopened only when asked and a path is set, so open() can replay the staged bytes before
// choosing append mode.
bool EntrySink::restart(bool truncatePacked) {
    result_ = EntryResult{};
    trailingBytes_ = 0;
    if (!inflater_.start()) {
        return false;
    }
    if (limits_.wantSha256) {
        // Called on every restart: sodium_init returns a negative value only on failure, not when
        // it was already set up.
        if (sodium_init() < 0) {
            return false;
        }
        crypto_hash_sha256_init(&sha256_);
    }
    output_ = openWithBuffer(files_.outputPath, "wb", limits_.unpackedSize);
    if (!output_) {
        return false;
    }
    if (truncatePacked && !files_.packedPath.empty()) {
        packed_ = openWithBuffer(files_.packedPath, "wb", limits_.packedSize);
        if (!packed_) {
            return false;
        }
    }
    return true;
}

// Replays with packed_ still closed, so the staged bytes are inflated but not written again. A 600
// KiB staged file reads as 256, 256 and 88 KiB; the short read ends the loop, and resumeFrom is
// 614400.
bool EntrySink::open(std::uint64_t& resumeFrom) {
    resumeFrom = 0;
    // Read what a cut-off run left before a restart truncates it.
    FileHandle staged;
    if (!files_.packedPath.empty()) {
        staged.reset(std::fopen(files_.packedPath.c_str(), "rb"));
    }
    if (!staged) {
        return restart();
    }
    if (!restart(false)) {
        return false;
    }

    bool usable = true;
    unsigned char* buffer = replayBuffer();
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, kPieceSize, staged.get());
        // Counts even a piece that then fails; restart() zeroes it again.
        result_.packedBytes += count;
        if (count > 0 && !inflateBytes(buffer, count)) {
            usable = false;
            break;
        }
        if (count < kPieceSize) {
            usable = usable && std::ferror(staged.get()) == 0;
            break;
        }
    }
    staged.reset();
    // A damaged or over-cap replay, or an empty staged file, starts afresh; restart() truncates
    // both files.
    if (!usable || result_.packedBytes == 0) {
        return restart();
    }
    // Append mode keeps the replayed bytes, so new bytes follow them in the staged copy.
    packed_ = openWithBuffer(files_.packedPath, "ab", limits_.packedSize);
    if (!packed_) {
        return restart();
    }
    resumeFrom = result_.packedBytes;
    return true;
}

// Offset 0 is fine when nothing was received, and otherwise restarts everything. Any other offset
// must equal the bytes already held: after a 614400-byte resume, only 614400 is accepted.
bool EntrySink::begin(std::uint64_t offset) {
    if (offset == 0) {
        return result_.packedBytes == 0 || restart();
    }
    return offset == result_.packedBytes;
}

bool EntrySink::write(const unsigned char* data, std::size_t size) {
    // Packed bytes that inflate to nothing (empty stored blocks, say) are
    // bounded too: the staged copy never passes the listed packed size by
    // more than the allowance.
    if (result_.packedBytes + size > limits_.packedSize + kPackedSizeAllowance) {
        result_.overLimit = true;
        return false;
    }
    // With no packed path, packed_ is empty and the bytes are only inflated.
    if (packed_ && std::fwrite(data, 1, size, packed_.get()) != size) {
        result_.writeFailed = true;
        return false;
    }
    result_.packedBytes += size;
    return inflateBytes(data, size);
}

bool EntrySink::complete() const {
    return result_.streamEnded && trailingBytes_ > kPackedSizeAllowance;
}

bool EntrySink::inflateBytes(const unsigned char* data, std::size_t size) {
    const CappedInflater::Status status =
        inflater_.inflate(data, size, limits_.unpackedSize, {inflateBuffer(), kPieceSize},
                          [this](const unsigned char* out, std::size_t count) {
                              return writeOutput(out, count);
                          });
    switch (status) {
    case CappedInflater::Status::More:
        return true;
    case CappedInflater::Status::StreamEnd:
        result_.streamEnded = true;
        // Adds the input this call left past the stream's end.
        trailingBytes_ += inflater_.unusedInput();
        return true;
    case CappedInflater::Status::Corrupt:
        result_.corrupt = true;
        return false;
    case CappedInflater::Status::OverCap:
        result_.overLimit = true;
        return false;
    case CappedInflater::Status::OutputRefused:
        return false;  // writeOutput noted why
    }
    return false;
}

// Called by the inflater for each output piece; the CRC and SHA-256 cover only bytes that were
// written, so they match the file.
bool EntrySink::writeOutput(const unsigned char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, output_.get()) != size) {
        result_.writeFailed = true;
        return false;
    }
    result_.crc = crc32Update(result_.crc, data, size);
    if (limits_.wantSha256) {
        crypto_hash_sha256_update(&sha256_, data, size);
    }
    result_.unpackedBytes += size;
    return true;
}

EntryResult EntrySink::finish() {
    // Both closes are attempted even when the first fails.
    if (!closeFile(output_)) {
        result_.writeFailed = true;
    }
    if (!closeFile(packed_)) {
        result_.writeFailed = true;
    }
    if (limits_.wantSha256) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha256_, digest);
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        result_.sha256 = hex;
    }
    inflater_.stop();
    return result_;
}

// The handles are closed before removal; failures to remove are ignored.
void EntrySink::discard() {
    output_.reset();
    packed_.reset();
    std::remove(files_.outputPath.c_str());
    if (!files_.packedPath.empty()) {
        std::remove(files_.packedPath.c_str());
    }
}
