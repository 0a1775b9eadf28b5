#pragma once
// Where the bytes of one single-range request on a packed file go: the
// range holds the raw deflate segments of several missing chunks (and the
// small gaps between them, fetched rather than split); each segment's bytes
// go to its own chunk sink, the gaps' bytes nowhere:
//
//   206 for exactly [start, end) ─► bytes by offset ─► segment i ─► ChunkSink i
//                                                   └► gap ─► dropped
//   200 (the server ignored the range) ─► the whole answer, when it is
//       offered and not taken by another range (whole_answer.h); else refused
//   other bytes ─► refused
//
// Each chunk sink is finished as its segment's last byte arrives, so a
// chunk is staged (and found by a rerun) before the rest of the range
// comes; the caller finishes the others after the transfer (finishPart).

#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk_sink.h"
#include "chunks/whole_answer.h"
#include "transfer/transfer_sink.h"

class RangeSink final : public TransferSink {
public:
    struct Part {
        std::uint64_t offset = 0;  // of the segment in the packed file
        std::uint64_t length = 0;
        ChunkSink* sink = nullptr;
    };

    // parts: ascending, not overlapping, inside [start, end). whole: where
    // a 200 answer may go, or null (refused then).
    RangeSink(std::uint64_t start, std::uint64_t end, std::vector<Part> parts,
              WholeAnswer* whole = nullptr);

    // Every attempt starts the range over, and every chunk sink with it.
    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;
    bool complete() const override { return wholeSink_ == nullptr && at_ == end_; }

    // After the transfer: the part's chunk staged (empty) or why not.
    std::string finishPart(std::size_t part);

    // The server answered with the whole file instead of the range.
    bool answeredWhole() const { return answeredWhole_; }
    // ... and that answer went to the whole answer offered.
    bool tookWhole() const { return wholeSink_ != nullptr; }

private:
    std::uint64_t start_;
    std::uint64_t end_;
    std::vector<Part> parts_;
    std::uint64_t at_ = 0;     // offset of the next byte
    std::size_t part_ = 0;     // the first part not yet complete
    std::vector<bool> refused_;  // by part: its sink refused bytes
    std::vector<bool> finished_;               // by part: finish() called
    std::vector<std::string> failures_;        // by part, once finished
    bool answeredWhole_ = false;
    WholeAnswer* whole_;
    TransferSink* wholeSink_ = nullptr;
};
