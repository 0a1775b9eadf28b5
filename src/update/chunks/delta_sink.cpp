// Range bytes in ─► the delta's staged file, resumed from what it held;
// a 200 answer's slice taken. See delta_sink.h.
#include "chunks/delta_sink.h"

#include <algorithm>
#include <utility>

#include "base/stdio_file.h"

DeltaSink::DeltaSink(std::string stagedPath, std::uint64_t offset, std::uint64_t length)
    : path_(std::move(stagedPath)), offset_(offset), length_(length) {}

bool DeltaSink::open() {
    // Append mode keeps what an earlier attempt or run staged, so the file's length is how many
    // bytes of the slice are already held.
    file_.reset(openFile(path_, "ab"));
    if (!file_) {
        return false;
    }
    const std::int64_t held = openFileLength(file_.get());
    if (held < 0) {
        return false;
    }
    staged_ = static_cast<std::uint64_t>(held);
    // A staged file longer than the slice cannot hold this delta's bytes, so "wb" truncates it and
    // staging starts from zero.
    if (staged_ > length_) {
        file_.reset(openFile(path_, "wb"));
        staged_ = 0;
    }
    return static_cast<bool>(file_);
}

bool DeltaSink::begin(std::uint64_t bodyOffset) {
    answeredWhole_ = false;
    skip_ = 0;
    if (!file_ || writeFailed_) {
        return false;
    }
    // A 206 that continues exactly where staging stopped appends; with offset 1000 and 300 staged,
    // only an answer starting at 1300 gets here.
    if (bodyOffset == resumeFrom()) {
        return true;
    }
    if (bodyOffset != 0) {
        return false;
    }
    // A body starting at 0 is the whole delta file: the first offset_ bytes are skipped, and
    // anything staged before is truncated because the slice arrives again from its start.
    answeredWhole_ = true;
    skip_ = offset_;
    if (staged_ > 0) {
        file_.reset(openFile(path_, "wb"));
        staged_ = 0;
    }
    return static_cast<bool>(file_);
}

bool DeltaSink::write(const unsigned char* data, std::size_t size) {
    const std::uint64_t skipped = std::min<std::uint64_t>(skip_, size);
    skip_ -= skipped;
    data += skipped;
    size -= static_cast<std::size_t>(skipped);
    // Bytes past the slice are dropped while write still succeeds, so an answer that keeps sending
    // never grows the file beyond length_.
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - staged_));
    if (taken > 0 && std::fwrite(data, 1, taken, file_.get()) != taken) {
        writeFailed_ = true;
        return false;
    }
    staged_ += taken;
    return true;
}

bool DeltaSink::close() {
    return closeFile(file_) && !writeFailed_;
}
