// Range bytes ─► by offset into the chunk sink of the segment they belong
// to, gaps dropped. See range_sink.h.
#include "chunks/range_sink.h"

#include <algorithm>
#include <utility>

RangeSink::RangeSink(std::uint64_t start, std::uint64_t end, std::vector<Part> parts, WholeAnswer* whole)
    : start_(start), end_(end), parts_(std::move(parts)), at_(start), whole_(whole) {}

bool RangeSink::begin(std::uint64_t offset) {
    if (offset != start_) {
        // A 200 answer starts at 0: the whole file, not the range.
        answeredWhole_ = offset == 0;
        if (answeredWhole_ && whole_ != nullptr && wholeSink_ == nullptr) {
            wholeSink_ = whole_->take();
        }
        return wholeSink_ != nullptr && wholeSink_->begin(0);
    }
    at_ = start_;
    part_ = 0;
    refused_.assign(parts_.size(), false);
    finished_.assign(parts_.size(), false);
    failures_.assign(parts_.size(), std::string());
    for (const Part& part : parts_) {
        if (!part.sink->begin(0)) {
            return false;
        }
    }
    return true;
}

bool RangeSink::write(const unsigned char* data, std::size_t size) {
    if (wholeSink_ != nullptr) {
        return wholeSink_->write(data, size);
    }
    if (size > end_ - at_) {
        return false;
    }
    while (size > 0) {
        while (part_ < parts_.size() && parts_[part_].offset + parts_[part_].length <= at_) {
            ++part_;
        }
        if (part_ == parts_.size()) {
            at_ += size;  // the rest is a gap
            return true;
        }
        const Part& part = parts_[part_];
        if (at_ < part.offset) {
            const std::size_t gap = static_cast<std::size_t>(std::min<std::uint64_t>(size, part.offset - at_));
            at_ += gap;
            data += gap;
            size -= gap;
            continue;
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, part.offset + part.length - at_));
        // A chunk that refuses its bytes fails alone (its sink says why);
        // the others in the range still arrive.
        if (!refused_[part_] && !part.sink->write(data, count)) {
            refused_[part_] = true;
        }
        at_ += count;
        if (at_ == part.offset + part.length) {
            finishPart(part_);
        }
        data += count;
        size -= count;
    }
    return true;
}

std::string RangeSink::finishPart(std::size_t part) {
    if (part >= finished_.size()) {
        return parts_[part].sink->finish();  // never begun
    }
    if (!finished_[part]) {
        finished_[part] = true;
        failures_[part] = parts_[part].sink->finish();
    }
    return failures_[part];
}
