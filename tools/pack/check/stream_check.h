#pragma once
// One packed file or chunk as it arrives, checked the way the updater will
// check it and without keeping it: its bytes counted, its zlib stream
// inflated with its own checks (structure, Adler-32, a clean end with
// nothing after it), the output counted against the length it should have,
// and its CRC-32 (a packed file) or BLAKE2b-256 (a chunk) computed. A
// chunk is its segment of the packed file, a range of raw deflate data
// that must inflate alone and end at a full flush, without a stream end.

#include <cstdint>
#include <optional>
#include <string>

#include <zlib.h>

#include "check/caching_headers.h"
#include "format/content_chunker.h"
#include "transfer/transfer_sink.h"

struct StreamExpectation {
    std::uint64_t packedBytes = 0;
    std::uint64_t unpackedBytes = 0;
    std::optional<std::uint32_t> crc;     // a packed file
    std::optional<ChunkName> chunkName;   // a chunk
    std::uint64_t packedOffset = 0;        // a chunk: its segment's offset
};

struct StreamVerdict {
    std::uint64_t packedBytes = 0;    // received (stops past the expected count)
    std::uint64_t unpackedBytes = 0;  // inflated (stops past the expected count)
    bool longer = false;              // more bytes came than expected
    bool notZlib = false;             // the stream is corrupt or no zlib stream
    bool streamEnded = false;         // the zlib stream (a chunk: its segment) reached its end
    bool bytesAfterStream = false;
    bool notAtFullFlush = false;      // a chunk's segment does not end where a full flush ends
    std::uint32_t crc = 0;
    bool nameMatches = false;  // chunks: the bytes have the chunk's name
};

class StreamCheckSink final : public TransferSink {
public:
    explicit StreamCheckSink(StreamExpectation expected);
    ~StreamCheckSink() override;
    StreamCheckSink(const StreamCheckSink&) = delete;
    StreamCheckSink& operator=(const StreamCheckSink&) = delete;

    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;
    void header(std::string_view line) override { headers_.take(line); }

    // Ends the check; the verdict of the bytes that came.
    StreamVerdict finish();
    const CachingHeaders& headers() const { return headers_; }
    const StreamExpectation& expected() const { return expected_; }
    // A chunk's range answered with the whole file: the server ignores
    // ranges, which the updater survives by fetching whole.
    bool answeredWhole() const { return answeredWhole_; }

private:
    void inflateSome(const unsigned char* data, std::size_t size);
    bool endsAtFullFlush();
    void release();

    StreamExpectation expected_;
    StreamVerdict verdict_;
    CachingHeaders headers_;
    z_stream zlib_{};
    bool inflating_ = false;
    bool answeredWhole_ = false;
    ChunkHasher hasher_;
};
