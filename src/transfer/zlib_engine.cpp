#include "transfer/zlib_engine.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr int kAbortResult = -7;
constexpr std::uint32_t kLargeSourceThreshold = 10000000;
// stdio buffers for the two files: the inflate steps stay at 4096 bytes, but
// the system sees a few large reads and writes instead of one per step.
constexpr std::size_t kFileBufferSize = 256 * 1024;

std::int32_t lengthOf(const char* name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    return error ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

void closeIfOpen(FILE*& file) {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

}  // namespace

ZlibEngine::ZlibEngine()
    : z_stream_s{},
      abortRequested(0),
      source(nullptr),
      target(nullptr),
      sourceLength(0),
      lastResult(0),
      inBuffer{},
      outBuffer{} {
    zalloc = nullptr;
    zfree = nullptr;
    opaque = nullptr;
}

void ZlibEngine::reportProgress(int) {}

void ZlibEngine::reportStatus(const char*) {}

int ZlibEngine::inflateFile(const char* sourceName, const char* targetName) {
    lastResult = 0;
    avail_in = 0;
    next_out = outBuffer;
    avail_out = kBufferSize;
    abortRequested = 0;

    // The target is only created once the source is known to be readable,
    // and nothing is read or written through a file that did not open.
    source = std::fopen(sourceName, "rb");
    if (source != nullptr) {
        target = std::fopen(targetName, "wb");
    }
    if (source == nullptr || target == nullptr) {
        closeIfOpen(source);
        reportStatus("Zlib Error");
        return Z_ERRNO;
    }
    std::setvbuf(source, nullptr, _IOFBF, kFileBufferSize);
    std::setvbuf(target, nullptr, _IOFBF, kFileBufferSize);
    sourceLength = lengthOf(sourceName);

    inflateInit(this);

    while (abortRequested == 0 && refillInput() != 0) {
        lastResult = inflate(this, Z_NO_FLUSH);
        drainOutput();
        if (lastResult != Z_OK) {
            break;
        }
        reportProgress(percentDone());
    }

    if (lastResult != Z_ERRNO) {
        while (abortRequested == 0) {
            lastResult = inflate(this, Z_FINISH);
            if (drainOutput() == 0 || lastResult != Z_OK) {
                break;
            }
        }
    }

    // Output still in the stdio buffer has not reached the file yet; a
    // failure to get it there is a short write like any other.
    if ((lastResult == Z_OK || lastResult == Z_STREAM_END) && std::fflush(target) != 0) {
        lastResult = Z_ERRNO;
    }

    reportProgress(percentDone());
    inflateEnd(this);

    if (abortRequested != 0) {
        reportStatus("User Abort");
    } else if (lastResult == Z_OK || lastResult == Z_STREAM_END) {
        reportStatus("Success");
        lastResult = Z_OK;
    } else {
        reportStatus("Zlib Error");
    }

    closeIfOpen(source);
    if (std::fclose(target) != 0 && lastResult == Z_OK && abortRequested == 0) {
        lastResult = Z_ERRNO;
    }
    target = nullptr;

    return abortRequested != 0 ? kAbortResult : lastResult;
}

int ZlibEngine::percentDone() {
    const auto consumed = static_cast<std::uint32_t>(total_in);
    const auto length = static_cast<std::uint32_t>(sourceLength);
    if (sourceLength == 0) {
        return 100;
    }
    if (sourceLength > static_cast<std::int32_t>(kLargeSourceThreshold)) {
        return static_cast<int>(consumed / (length / 100));
    }
    return static_cast<int>(consumed * 100 / length);
}

unsigned ZlibEngine::refillInput() {
    if (avail_in == 0) {
        next_in = inBuffer;
        avail_in = static_cast<uInt>(std::fread(inBuffer, 1, kBufferSize, source));
    }
    return avail_in;
}

unsigned ZlibEngine::drainOutput() {
    const unsigned count = kBufferSize - avail_out;
    if (count == 0) {
        return 0;
    }
    if (std::fwrite(outBuffer, 1, count, target) < count) {
        lastResult = Z_ERRNO;
        return 0;
    }
    next_out = outBuffer;
    avail_out = kBufferSize;
    return count;
}
