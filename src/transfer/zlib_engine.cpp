// Source file ─► 4096-byte reads ─► inflate ─► target file, the hooks
// told on the way. See zlib_engine.h.
#include "transfer/zlib_engine.h"

#include "base/stdio_file.h"
#include "base/text.h"

namespace {

constexpr int kAbortResult = -7;
constexpr std::uint32_t kLargeSourceThreshold = 10000000;
// stdio buffers for the two files: the inflate steps stay at 4096 bytes, but
// the system sees a few large reads and writes instead of one per step.
constexpr std::size_t kFileBufferSize = 256 * 1024;

// The length as the 32-bit field holds it; 0 (no share to show) when
// unknown.
std::int32_t lengthOf(FILE* file) {
    const std::int64_t length = openFileLength(file);
    return length < 0 ? 0 : listedLength(static_cast<std::uint64_t>(length));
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
    // The target is only created once the source is known to be readable,
    // and nothing is read or written through a file that did not open.
    FILE* sourceFile = std::fopen(sourceName, "rb");
    FILE* targetFile = sourceFile != nullptr ? std::fopen(targetName, "wb") : nullptr;
    if (sourceFile == nullptr || targetFile == nullptr) {
        closeIfOpen(sourceFile);
        lastResult = Z_ERRNO;
        abortRequested = 0;
        reportStatus("Zlib Error");
        return Z_ERRNO;
    }
    std::setvbuf(sourceFile, nullptr, _IOFBF, kFileBufferSize);
    std::setvbuf(targetFile, nullptr, _IOFBF, kFileBufferSize);
    return inflateStreams(sourceFile, targetFile);
}

int ZlibEngine::inflateStreams(FILE* sourceStream, FILE* targetStream) {
    source = sourceStream;
    target = targetStream;
    lastResult = 0;
    avail_in = 0;
    next_out = outBuffer;
    avail_out = kBufferSize;
    abortRequested = 0;
    sourceLength = lengthOf(source);

    // Without a stream state nothing can be inflated: the files are closed
    // and the failure told like any other.
    if (inflateInit(this) != Z_OK) {
        lastResult = Z_MEM_ERROR;
        closeIfOpen(source);
        closeIfOpen(target);
        reportStatus("Zlib Error");
        return lastResult;
    }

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

    // The status is told only once the target is closed, so "Success" always
    // goes with a target that reached the file system whole.
    closeIfOpen(source);
    const bool targetClosed = std::fclose(target) == 0;
    target = nullptr;

    if (abortRequested != 0) {
        reportStatus("User Abort");
        return kAbortResult;
    }
    if ((lastResult == Z_OK || lastResult == Z_STREAM_END) && !targetClosed) {
        lastResult = Z_ERRNO;
    }
    if (lastResult == Z_OK || lastResult == Z_STREAM_END) {
        lastResult = Z_OK;
        reportStatus("Success");
    } else {
        reportStatus("Zlib Error");
    }
    return lastResult;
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
        // A failed read is not the end of the stream.
        if (std::ferror(source)) {
            avail_in = 0;
            lastResult = Z_ERRNO;
        }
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
