// Binary deltas: zstd with the base as a referenced prefix on both sides.
// The publisher compresses the new version in one call; the updater reads
// the frame header first (sizes, window, checksum present), then
// decompresses in one call into the caller's buffer of the listed size,
// through one decompression context per thread kept between deltas.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the window a frame asks for
#include "format/binary_delta.h"

#include <algorithm>
#include <bit>
#include <memory>

#include <zstd.h>
#include <zstd_errors.h>

#include "base/text.h"

namespace {

struct CompressContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using CompressContext = std::unique_ptr<ZSTD_CCtx, CompressContextFree>;
using DecompressContext = std::unique_ptr<ZSTD_DCtx, DecompressContextFree>;

bool zstdFailed(std::size_t result, const char* what, std::string& error) {
    if (!ZSTD_isError(result)) return false;
    error = std::string(what) + ": " + ZSTD_getErrorName(result);
    return true;
}

bool setCompressParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, std::string& error) {
    return !zstdFailed(ZSTD_CCtx_setParameter(context, parameter, value), "zstd refused a delta setting", error);
}

// One worker thread: zstd then finds the long matches into the base across
// the whole window, where its single-threaded search misses many in large
// files (a 1 MiB insertion into 100 MB: 1.1 MB of delta against 3.2 MB).
// The output is the same whatever the number of workers, once there is
// one. A library built without threads (the Windows one, which only
// applies deltas) refuses the setting and makes them in the caller's thread.
bool useOneWorker(ZSTD_CCtx* context, std::string& error) {
    const std::size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, 1);
    if (ZSTD_isError(result) && ZSTD_getErrorCode(result) == ZSTD_error_parameter_unsupported) {
        return true;
    }
    return !zstdFailed(result, "zstd refused a delta setting", error);
}

}  // namespace

int deltaWindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
    if (baseSize > binaryDelta::kMaxFileSize || targetSize > binaryDelta::kMaxFileSize) return 0;
    const int needed = static_cast<int>(std::bit_width(baseSize + targetSize));
    return std::clamp(needed, binaryDelta::kMinWindowLog, binaryDelta::kMaxWindowLog);
}

std::uint64_t longestDelta(std::uint64_t targetSize) {
    constexpr std::uint64_t kFrameHeaderRoom = 32;
    return ZSTD_COMPRESSBOUND(targetSize) + kFrameHeaderRoom;
}

bool makeBinaryDelta(std::span<const unsigned char> base, std::span<const unsigned char> target, int level,
                     std::vector<unsigned char>& delta, std::string& error) {
    delta.clear();
    const int windowLog = deltaWindowLog(base.size(), target.size());
    if (windowLog == 0) {
        error = "no delta for files over " + unsignedDecimalText(binaryDelta::kMaxFileSize) + " bytes";
        return false;
    }
    CompressContext context(ZSTD_createCCtx());
    if (!context) {
        error = "out of memory for a zstd context";
        return false;
    }
    if (!setCompressParameter(context.get(), ZSTD_c_compressionLevel, level, error) ||
        !setCompressParameter(context.get(), ZSTD_c_windowLog, windowLog, error) ||
        !setCompressParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1, error) ||
        !setCompressParameter(context.get(), ZSTD_c_contentSizeFlag, 1, error) ||
        !setCompressParameter(context.get(), ZSTD_c_checksumFlag, 1, error)) {
        return false;
    }
    if (!useOneWorker(context.get(), error)) {
        return false;
    }
    if (zstdFailed(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()), "zstd refused the base", error)) {
        return false;
    }
    delta.resize(ZSTD_compressBound(target.size()));
    const std::size_t written =
        ZSTD_compress2(context.get(), delta.data(), delta.size(), target.data(), target.size());
    if (zstdFailed(written, "zstd could not make the delta", error)) {
        delta.clear();
        return false;
    }
    delta.resize(written);
    return true;
}

namespace {

// What the frame header says, against the listed sizes: the one frame of
// the delta, made for exactly this output and a window these sizes allow.
bool checkDeltaFrame(std::span<const unsigned char> delta, std::uint64_t baseSize, std::uint64_t outputSize,
                     std::string& error) {
    const int windowLog = deltaWindowLog(baseSize, outputSize);
    if (windowLog == 0) {
        error = "no delta applies to files over " + unsignedDecimalText(binaryDelta::kMaxFileSize) + " bytes";
        return false;
    }
    if (ZSTD_isFrame(delta.data(), delta.size()) == 0) {
        error = "the delta is not a zstd frame";
        return false;
    }
    ZSTD_frameHeader header{};
    const std::size_t headerResult = ZSTD_getFrameHeader(&header, delta.data(), delta.size());
    if (ZSTD_isError(headerResult) || header.frameType != ZSTD_frame) {
        error = "the delta is not a zstd frame";
        return false;
    }
    if (headerResult != 0) {
        error = "the delta ends inside its frame header";
        return false;
    }
    if (header.frameContentSize != outputSize) {
        error = header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                    ? "the delta does not say how many bytes it makes"
                    : "the delta makes " + unsignedDecimalText(header.frameContentSize) + " bytes, the entry lists " +
                          unsignedDecimalText(outputSize);
        return false;
    }
    if (header.windowSize > (std::uint64_t{1} << windowLog)) {
        error = "the delta asks for a window of " + unsignedDecimalText(header.windowSize) +
                " bytes, more than its sizes need";
        return false;
    }
    if (header.dictID != 0 || !header.checksumFlag) {
        error = "the delta is not one this publisher makes (a dictionary, or no checksum)";
        return false;
    }
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(delta.data(), delta.size());
    if (ZSTD_isError(frameSize)) {
        error = "the delta ends early";
        return false;
    }
    if (frameSize != delta.size()) {
        error = "the delta has " + unsignedDecimalText(delta.size() - frameSize) + " bytes after its frame";
        return false;
    }
    return true;
}

// This thread's decompression context, made on its first delta and kept
// for the next: a rebuild worker applies thousands of small deltas, and a
// fresh context each time costs more than the decoding. Reset to no
// parameters and no prefix before each use, so nothing of the last delta
// carries over. Null with error set when it cannot be made or reset.
ZSTD_DCtx* threadDecompressContext(std::string& error) {
    thread_local DecompressContext context;
    if (!context) {
        context.reset(ZSTD_createDCtx());
        if (!context) {
            error = "out of memory for a zstd context";
            return nullptr;
        }
    }
    if (zstdFailed(ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters), "zstd refused a reset",
                   error)) {
        context.reset();
        return nullptr;
    }
    return context.get();
}

}  // namespace

bool applyBinaryDelta(std::span<const unsigned char> base, std::span<const unsigned char> delta,
                      std::span<unsigned char> output, std::string& error) {
    if (!checkDeltaFrame(delta, base.size(), output.size(), error)) return false;
    ZSTD_DCtx* context = threadDecompressContext(error);
    if (context == nullptr) {
        return false;
    }
    if (zstdFailed(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, binaryDelta::kMaxWindowLog),
                   "zstd refused a delta setting", error) ||
        zstdFailed(ZSTD_DCtx_refPrefix(context, base.data(), base.size()), "zstd refused the base", error)) {
        return false;
    }
    const std::size_t made = ZSTD_decompressDCtx(context, output.data(), output.size(), delta.data(), delta.size());
    if (ZSTD_isError(made)) {
        error = ZSTD_getErrorCode(made) == ZSTD_error_checksum_wrong
                    ? "the delta's output fails its checksum: it was made from another base"
                    : std::string("the delta does not apply: ") + ZSTD_getErrorName(made);
        return false;
    }
    if (made != output.size()) {
        error = "the delta made " + unsignedDecimalText(made) + " bytes, the entry lists " +
                unsignedDecimalText(output.size());
        return false;
    }
    return true;
}
