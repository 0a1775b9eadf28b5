// Arbitrary bytes as the fetched file: the engine inflates them into a temp
// target and must agree with zlib inflating the same bytes in memory: the
// same bytes out for a complete stream, a failure for anything else. One
// engine serves every input, as one serves every file of an update pass.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "scratch_dir.h"
#include "transfer/zlib_engine.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// Checks the hook promises: progress within 0..100 and never going back,
// exactly one status.
class CheckingEngine : public ZlibEngine {
public:
    int lastPercent = 0;
    int statusCount = 0;
    const char* status = nullptr;

    void reportProgress(int percent) override {
        require(percent >= 0 && percent <= 100, "progress outside 0..100");
        require(percent >= lastPercent, "progress went back");
        lastPercent = percent;
    }
    void reportStatus(const char* text) override {
        ++statusCount;
        status = text;
    }
};

struct Reference {
    bool complete = false;
    std::size_t consumed = 0;
    std::string bytes;
};

// zlib over the whole input at once; bytes after the stream end are ignored,
// as the engine ignores them.
Reference inflateInMemory(const std::uint8_t* data, std::size_t size) {
    Reference result;
    z_stream stream{};
    require(inflateInit(&stream) == Z_OK, "inflateInit failed");
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char chunk[16384];
    for (;;) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        result.bytes.append(reinterpret_cast<char*>(chunk), sizeof chunk - stream.avail_out);
        if (status == Z_STREAM_END) {
            result.complete = true;
            break;
        }
        if (status != Z_OK) {
            break;
        }
    }
    result.consumed = stream.total_in;
    inflateEnd(&stream);
    return result;
}

std::string readWholeFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    require(file != nullptr, "target missing after inflateFile");
    char chunk[16384];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
        bytes.append(chunk, got);
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string source = ScratchDir::path() + "/temp.download";
    static const std::string target = ScratchDir::path() + "/temp";
    static CheckingEngine engine;
    writeScratchFile(source, data, size);

    engine.lastPercent = 0;
    engine.statusCount = 0;
    engine.status = nullptr;
    const int result = engine.inflateFile(source.c_str(), target.c_str());

    require(engine.statusCount == 1, "not exactly one status report");
    require(engine.source == nullptr && engine.target == nullptr, "a file was left open");
    require((result == 0) == (std::strcmp(engine.status, "Success") == 0),
            "result and status disagree");

    const Reference reference = inflateInMemory(data, size);
    if (reference.complete) {
        require(result == 0, "a complete stream failed to inflate");
        if (reference.consumed == size) {
            require(engine.lastPercent == 100, "a whole source consumed ended below 100%");
        }
        require(readWholeFile(target) == reference.bytes, "inflated bytes differ from zlib's");
    } else {
        require(result != 0, "an incomplete or corrupt stream reported success");
    }
    return 0;
}
