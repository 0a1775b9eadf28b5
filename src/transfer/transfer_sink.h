#pragma once
// The interface between one transfer and where its bytes go. The transfer
// engine calls begin() once the response headers are in, write() for every
// piece of the body as it arrives, and nothing after a call returned false:
// a sink that refuses bytes (a size cap, a write that failed) ends its own
// transfer and no other.

#include <cstddef>
#include <cstdint>
#include <string_view>

class TransferSink {
public:
    virtual ~TransferSink() = default;

    // The body starts at offset of the resource: the offset asked for when
    // the server answered a range request with 206 and a matching
    // Content-Range, 0 when it sent the whole resource. False refuses it.
    virtual bool begin(std::uint64_t offset) = 0;

    // Takes the next bytes of the body. False refuses them.
    virtual bool write(const unsigned char* data, std::size_t size) = 0;

    // Each header line of the response as it arrives (CR LF included),
    // before begin(); for sinks that look at more than the body.
    virtual void header(std::string_view /*line*/) {}

    // True once the sink holds everything it wants; the engine then ends the
    // transfer as a success even if the server would send more.
    virtual bool complete() const { return false; }
};
