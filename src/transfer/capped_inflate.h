#pragma once
// One zlib stream inflated as its bytes arrive, into the caller's output,
// never past a cap on what it may come to:
//
//   input ─► pieces ─► inflate ─► (status) ─► cap on the total ─► output(data, size)
//
// Every zlib return is told apart where it arises, so the sinks that use it
// (a whole entry, a chunk) say the same thing of the same stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <zlib.h>

class CappedInflater {
public:
    enum class Status {
        More,           // all the input was taken; the stream goes on
        StreamEnd,      // the stream ended; unusedInput() bytes came after it
        Corrupt,        // zlib refused the stream (or none is running)
        OverCap,        // the output would pass the cap: not handed on
        OutputRefused,  // output returned false
    };
    // Takes inflated bytes; false stops the stream.
    using Output = std::function<bool(const unsigned char* data, std::size_t size)>;

    CappedInflater() = default;
    ~CappedInflater();
    CappedInflater(const CappedInflater&) = delete;
    CappedInflater& operator=(const CappedInflater&) = delete;

    // Zlib: a stream with its header and Adler-32. RawDeflate: deflate
    // blocks alone, as a chunk's segment of a fully flushed stream is.
    enum class Format { Zlib, RawDeflate };

    // Starts a new stream (ending any earlier one); false when zlib cannot.
    bool start(Format format = Format::Zlib);
    // Ends the stream and frees zlib's memory.
    void stop();
    bool running() const { return running_; }

    // Inflates the input through buffer into output until all of it is
    // taken or the stream ends, so long as the total handed on stays at
    // most cap. Once the stream has ended every input is unused.
    Status inflate(const unsigned char* data, std::size_t size, std::uint64_t cap,
                   std::span<unsigned char> buffer, const Output& output);

    // After StreamEnd: the input bytes past the end of the stream.
    std::size_t unusedInput() const { return unusedInput_; }
    // Inflated bytes output took since start().
    std::uint64_t produced() const { return produced_; }

private:
    Status inflatePiece(std::uint64_t cap, std::span<unsigned char> buffer, const Output& output);

    z_stream stream_{};
    bool running_ = false;
    bool ended_ = false;
    std::size_t unusedInput_ = 0;
    std::uint64_t produced_ = 0;
};
