#pragma once
// Where the bytes of one single-range request over a run of deltas go: the
// run is [start, end) of one delta file, holding several deltas back to
// back (and the small gaps between them, fetched rather than split); each
// delta's bytes go to its own DeltaSink, staged in a file of its own:
//
//   206 for the bytes from resumeFrom() ─► bytes by offset ─► delta i ─► DeltaSink i
//                                                        └► gap ─► dropped
//   200 (the server ignored the range) ─► the whole delta file: each delta
//       not yet staged taken from it as it streams by, from its start
//   any other start ─► refused
//
// Only the first delta not yet staged may resume from bytes it staged
// before (across runs, or an earlier attempt of this one); every later one
// starts at 0. Each delta's file is closed as its last byte arrives, so a
// kill keeps every delta that was complete. Nothing past the run's end is
// written: those bytes are dropped and the transfer ends complete.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks/delta_sink.h"
#include "transfer/transfer_sink.h"

class DeltaRunSink final : public TransferSink {
public:
    struct Delta {
        std::string stagedPath;
        std::uint64_t offset = 0;  // in the delta file
        std::uint64_t length = 0;
    };
    enum class State {
        Pending,  // bytes still to come
        Staged,   // every byte staged and its file closed
        Failed,   // its bytes could not be staged: a retry will not help
    };

    // deltas: ascending by offset, not overlapping, none empty.
    explicit DeltaRunSink(std::vector<Delta> deltas);

    // Reads what the first delta has staged (the run resumes from there);
    // false when the deltas are not as the constructor asks.
    bool open();

    // Where the next request starts (the first delta not ended, from what
    // it has staged), and where the run ends.
    std::uint64_t resumeFrom() const;
    std::uint64_t rangeEnd() const { return end_; }

    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;
    // Every delta staged or failed.
    bool complete() const override { return next_ == deltas_.size(); }

    // After every attempt, failed or not: closes the delta being written,
    // keeping its bytes for a retry from resumeFrom().
    void endAttempt();

    std::size_t size() const { return deltas_.size(); }
    State state(std::size_t delta) const { return states_[delta]; }
    std::uint64_t staged(std::size_t delta) const { return sinks_[delta].staged(); }
    // The deltas staged whole, by index.
    std::vector<std::size_t> stagedDeltas() const;

    // An answer of this attempt began (206 or 200), so whether the server
    // honours ranges is known.
    bool answerBegun() const { return begun_; }
    // The last answer was the whole delta file.
    bool answeredWhole() const { return answeredWhole_; }

private:
    bool continueDelta(std::size_t index, std::uint64_t offset);
    bool startDelta(std::size_t index);
    void endDelta(std::size_t index, State state);
    std::size_t takeBytes(const unsigned char* data, std::size_t size);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Delta> deltas_;
    std::vector<DeltaSink> sinks_;
    std::vector<State> states_;
    std::uint64_t end_ = 0;
    std::size_t next_ = 0;        // the first delta not ended
    std::size_t writing_ = kNone;  // the delta whose file is open
    std::uint64_t at_ = 0;        // offset of the next byte of this answer
    bool begun_ = false;
    bool answeredWhole_ = false;
};
