// One changed file's deltas: the new version read once and checked against
// what the pack run read; then each base the caller hands over in turn, its
// delta made through this thread's zstd context and kept when it pays; the
// kept frames concatenated and staged as a new file.
#include "pack/delta_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/small_file.h"
#include "base/text.h"
#include "format/binary_delta.h"

namespace pack {
namespace {

// zstd levels by bytes against time, measured on Debian kernel modules
// 6.1.0-47 to -50 (bench/RESULTS.md): per file, level 16 makes 3.4 % more
// bytes than 19 in three quarters of its time; on large files the optimal
// parser's cost grows with the matches, and level 12 makes 3 % more in a
// fifteenth of the time.
constexpr std::size_t kLargeTarget = 4 * 1024 * 1024;
constexpr int kSmallTargetLevel = 16;
constexpr int kLargeTargetLevel = 12;

int levelFor(const DeltaTarget& target) {
    return std::min(target.level, target.version.size >= kLargeTarget ? kLargeTargetLevel : kSmallTargetLevel);
}

// One context per delta worker, kept for the thread's life: a run makes
// thousands of deltas, and a fresh context each time allocates and clears
// zstd's tables anew.
DeltaCompressor& threadCompressor() {
    thread_local DeltaCompressor compressor;
    return compressor;
}

std::uint32_t crcOf(const std::string& bytes) {
    return crc32Update(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

std::uint64_t deltaBuffersOf(const DeltaTarget& target) {
    const std::uint64_t size = target.version.size;
    return 2 * size + 2 * std::min(target.usefulBelow, size);
}

bool DeltaBudget::tryTake(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nobody passes one that waits, so a large file is not starved by small ones.
    if (nextTicket_ != serving_ || (held_ != 0 && held_ + bytes > capacity_)) return false;
    held_ += bytes;
    return true;
}

void DeltaBudget::take(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    freed_.wait(lock, [&] { return serving_ == ticket && (held_ == 0 || held_ + bytes <= capacity_); });
    held_ += bytes;
    ++serving_;
    lock.unlock();
    freed_.notify_all();  // the next in line may fit too
}

void DeltaBudget::giveBack(std::uint64_t bytes) {
    if (bytes == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
    }
    freed_.notify_all();
}

bool FileDeltas::open(const DeltaTarget& target, std::string& error) {
    // Bases are about the new version's size; a smaller one only leaves room.
    budget_.giveBack(held_);
    DeltaCompressor& compressor = threadCompressor();
    const std::uint64_t tables = deltaMemoryUse(target.version.size, target.version.size, levelFor(target));
    // After the large files come the many small ones: tables kept from a
    // large one would stay held, uncounted, for the rest of the run.
    if (compressor.heldBytes() > 2 * tables) compressor.release();
    held_ = deltaBuffersOf(target) + std::max(tables, compressor.heldBytes());
    if (!budget_.tryTake(held_)) {
        // Nothing this worker keeps is counted while it waits for room.
        compressor.release();
        held_ = deltaBuffersOf(target) + tables;
        budget_.take(held_);
    }
    target_ = target;
    entry_ = DeltaFile();
    frames_.clear();
    if (!readSmallFile(target.newPath, binaryDelta::kMaxFileSize, bytes_)) {
        error = target.newPath + ": does not read, or is over " + unsignedDecimalText(binaryDelta::kMaxFileSize) +
                " bytes";
        return false;
    }
    // The pack run hashed these bytes already; size and CRC-32 say they
    // are still the same.
    if (bytes_.size() != target.version.size || crcOf(bytes_) != target.version.crc) {
        error = target.newPath + ": changed while the release was packed";
        return false;
    }
    entry_.target = target.version;
    return true;
}

bool FileDeltas::addBase(const std::string& bytes, const FileVersion& version, std::string& error) {
    const bool repeated = version.sha256 == entry_.target.sha256 ||
                          std::any_of(entry_.deltas.begin(), entry_.deltas.end(),
                                      [&](const IndexedDelta& made) { return made.base.sha256 == version.sha256; });
    if (repeated) return true;
    const int level = levelFor(target_);
    std::span<const unsigned char> delta;
    if (!threadCompressor().make(byteSpan(bytes), byteSpan(bytes_), level, target_.usefulBelow, delta, error)) {
        return false;
    }
    if (delta.empty()) return true;  // no shorter than the whole packed file
    const std::string frame(reinterpret_cast<const char*>(delta.data()), delta.size());
    entry_.deltas.push_back({version, frames_.size(), frame.size(), sha256Text(frame)});
    frames_ += frame;
    return true;
}

bool FileDeltas::stage(const std::string& stagedPath, DeltaFile& entry, std::string& error) {
    entry = DeltaFile();
    if (entry_.deltas.empty()) return true;
    if (!writeNewFile(stagedPath, 0600, frames_.data(), frames_.size(), FileFlush::None)) {
        error = stagedPath + ": " + std::strerror(errno);
        return false;
    }
    entry = std::move(entry_);
    entry_ = DeltaFile();
    return true;
}

}  // namespace pack
