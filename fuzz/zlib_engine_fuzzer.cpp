// Arbitrary bytes as the fetched file: the engine inflates them and must
// agree with zlib inflating the same bytes on its own: the same bytes out for
// a complete stream, a failure for anything else. One engine serves every
// input, as one serves every file of an update pass. Both of its streams are
// in memory: files would cost more than the inflating.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "transfer/zlib_engine.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// Two full output buffers show every turn of the engine's loops (a buffer
// drained, the next one started, a partial one at the end); more output only
// repeats them, at the cost of inflating it twice, and a 4 KiB input can
// inflate to 4 MiB. The engine is aborted past that instead, which fuzzes
// the abort path too. Outputs up to the cap and one buffer more are
// compared whole.
constexpr uLong kOutputCap = 2 * ZlibEngine::kBufferSize;

// Checks the hook promises: progress within 0..100 and never going back,
// exactly one status.
class CheckingEngine : public ZlibEngine {
public:
    int lastPercent = 0;
    int statusCount = 0;
    const char* status = nullptr;
    bool abortedAtCap = false;

    void reportProgress(int percent) override {
        require(percent >= 0 && percent <= 100, "progress outside 0..100");
        require(percent >= lastPercent, "progress went back");
        lastPercent = percent;
        if (total_out > kOutputCap && abortRequested == 0) {
            abortRequested = 1;
            abortedAtCap = true;
        }
    }
    void reportStatus(const char* text) override {
        ++statusCount;
        status = text;
    }
};

struct Reference {
    bool complete = false;
    std::size_t consumed = 0;
    // The output was exactly the bytes zlib inflated.
    bool sameOutput = false;
};

// zlib over the whole input at once, compared chunk by chunk with output
// (no copy of a large output is made); bytes after the stream end are
// ignored, as the engine ignores them.
Reference inflateInMemory(const std::uint8_t* data, std::size_t size, const char* output,
                          std::size_t outputSize) {
    Reference result;
    z_stream stream{};
    require(inflateInit(&stream) == Z_OK, "inflateInit failed");
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char chunk[16384];
    std::size_t compared = 0;
    bool same = true;
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = sizeof chunk - stream.avail_out;
        same = same && compared + got <= outputSize && std::memcmp(output + compared, chunk, got) == 0;
        compared += got;
        if (status == Z_STREAM_END) {
            result.complete = true;
            break;
        }
        if (status != Z_OK) {
            break;
        }
    }
    result.consumed = stream.total_in;
    result.sameOutput = same && compared == outputSize;
    inflateEnd(&stream);
    return result;
}

// Where the engine's target stream writes: one buffer that keeps its
// capacity from input to input, so a large output does not fault in fresh
// pages every time.
std::string& targetBytes() {
    static std::string bytes;
    return bytes;
}

ssize_t appendToTarget(void*, const char* data, std::size_t size) {
    targetBytes().append(data, size);
    return static_cast<ssize_t>(size);
}

FILE* openTarget() {
    targetBytes().clear();
    cookie_io_functions_t functions{};
    functions.write = appendToTarget;
    return ::fopencookie(nullptr, "wb", functions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CheckingEngine engine;
    // fmemopen only reads through the buffer in "rb" mode.
    FILE* source = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    FILE* target = openTarget();
    require(source != nullptr && target != nullptr, "a memory stream did not open");

    engine.lastPercent = 0;
    engine.statusCount = 0;
    engine.status = nullptr;
    engine.abortedAtCap = false;
    const int result = engine.inflateStreams(source, target);

    require(engine.statusCount == 1, "not exactly one status report");
    require(engine.source == nullptr && engine.target == nullptr, "a stream was left open");
    require((result == 0) == (std::strcmp(engine.status, "Success") == 0),
            "result and status disagree");
    if (engine.abortedAtCap) {
        require(result == -7 && std::strcmp(engine.status, "User Abort") == 0,
                "an abort was not reported as one");
        return 0;
    }

    // The engine closed the target, so every byte it wrote has arrived.
    const Reference reference = inflateInMemory(data, size, targetBytes().data(), targetBytes().size());
    if (reference.complete) {
        require(result == 0, "a complete stream failed to inflate");
        if (reference.consumed == size) {
            require(engine.lastPercent == 100, "a whole source consumed ended below 100%");
        }
        require(reference.sameOutput, "inflated bytes differ from zlib's");
    } else {
        require(result != 0, "an incomplete or corrupt stream reported success");
    }
    return 0;
}
