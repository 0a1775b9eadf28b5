// Run bytes ─► by offset into the DeltaSink of the delta they belong to,
// gaps and bytes past the run dropped; each delta closed as its last byte
// arrives. See delta_run_sink.h.
#include "chunks/delta_run_sink.h"

#include <algorithm>
#include <cstdio>
#include <utility>

DeltaRunSink::DeltaRunSink(std::vector<Delta> deltas) : deltas_(std::move(deltas)) {
    sinks_.reserve(deltas_.size());
    for (const Delta& delta : deltas_) {
        sinks_.emplace_back(delta.stagedPath, delta.offset, delta.length);
    }
    states_.assign(deltas_.size(), State::Pending);
    end_ = deltas_.empty() ? 0 : deltas_.back().offset + deltas_.back().length;
}

bool DeltaRunSink::open() {
    for (std::size_t at = 0; at < deltas_.size(); ++at) {
        const bool overlaps = at > 0 && deltas_[at].offset < deltas_[at - 1].offset + deltas_[at - 1].length;
        if (deltas_[at].length == 0 || overlaps) {
            return false;
        }
    }
    if (deltas_.empty()) {
        return false;
    }
    // Opened only to learn what it holds: a request may be long in coming.
    DeltaSink& first = sinks_.front();
    const bool opened = first.open();
    const bool closed = first.close();
    if (!opened || !closed) {
        endDelta(0, State::Failed);
    } else if (first.complete()) {
        endDelta(0, State::Staged);
    }
    return true;
}

std::uint64_t DeltaRunSink::resumeFrom() const {
    return next_ < sinks_.size() ? sinks_[next_].resumeFrom() : end_;
}

bool DeltaRunSink::begin(std::uint64_t offset) {
    endAttempt();
    begun_ = false;
    answeredWhole_ = false;
    if (complete()) {
        return false;
    }
    if (offset == resumeFrom()) {
        // A delta with bytes staged goes on from them; one without starts
        // as the stream reaches it.
        if (sinks_[next_].staged() > 0 && !continueDelta(next_, offset)) {
            return false;
        }
    } else if (offset != 0) {
        return false;
    } else {
        answeredWhole_ = true;
    }
    at_ = offset;
    begun_ = true;
    return true;
}

bool DeltaRunSink::write(const unsigned char* data, std::size_t size) {
    if (!begun_) {
        return false;
    }
    while (size > 0 && !complete()) {
        const std::size_t taken = takeBytes(data, size);
        data += taken;
        size -= taken;
    }
    return true;  // what is left lies past the run: dropped
}

// Takes the next bytes of the answer up to the end of the delta they
// belong to (or of the gap before it); returns how many.
std::size_t DeltaRunSink::takeBytes(const unsigned char* data, std::size_t size) {
    const std::size_t index = next_;
    const Delta& delta = deltas_[index];
    DeltaSink& sink = sinks_[index];
    const std::uint64_t wanted = writing_ == index ? sink.resumeFrom() : delta.offset;
    if (at_ < wanted) {
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(size, wanted - at_));
        at_ += skipped;
        return skipped;
    }
    if (at_ > wanted || (writing_ != index && !startDelta(index))) {
        endDelta(index, State::Failed);  // its bytes pass by unstaged
        return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, sink.rangeEnd() - at_));
    at_ += count;
    if (!sink.write(data, count)) {
        endDelta(index, State::Failed);
    } else if (sink.complete()) {
        endDelta(index, State::Staged);
    }
    return count;
}

// The delta's staged bytes reopened, to go on from offset.
bool DeltaRunSink::continueDelta(std::size_t index, std::uint64_t offset) {
    DeltaSink& sink = sinks_[index];
    if (!sink.open() || sink.resumeFrom() != offset || !sink.begin(offset)) {
        static_cast<void>(sink.close());  // refused either way
        return false;
    }
    writing_ = index;
    return true;
}

// The delta staged from its first byte: whatever its file held goes.
bool DeltaRunSink::startDelta(std::size_t index) {
    DeltaSink& sink = sinks_[index];
    // Removing a file that is not there fails harmlessly; open() below
    // says whether the file now starts empty.
    static_cast<void>(std::remove(deltas_[index].stagedPath.c_str()));
    if (!sink.open() || sink.staged() != 0 || !sink.begin(deltas_[index].offset)) {
        static_cast<void>(sink.close());  // refused either way
        return false;
    }
    writing_ = index;
    return true;
}

void DeltaRunSink::endDelta(std::size_t index, State state) {
    if (writing_ == index) {
        writing_ = kNone;
        if (!sinks_[index].close()) {
            state = State::Failed;
        }
    }
    states_[index] = state;
    while (next_ < states_.size() && states_[next_] != State::Pending) {
        ++next_;
    }
}

void DeltaRunSink::endAttempt() {
    if (writing_ != kNone) {
        const std::size_t index = std::exchange(writing_, kNone);
        if (!sinks_[index].close()) {
            endDelta(index, State::Failed);
        }
    }
    begun_ = false;
}

std::vector<std::size_t> DeltaRunSink::stagedDeltas() const {
    std::vector<std::size_t> staged;
    for (std::size_t at = 0; at < states_.size(); ++at) {
        if (states_[at] == State::Staged) {
            staged.push_back(at);
        }
    }
    return staged;
}
