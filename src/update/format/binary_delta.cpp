// Binary deltas: zstd with the base as a referenced prefix on both sides.
// The publisher compresses the new version in one call, through one context
// and output buffer kept by the caller between deltas; the updater reads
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

// From large files on, one worker thread: zstd then finds the long matches
// into the base across the whole window, where its single-threaded search
// misses many in large files (a 1 MiB insertion into 100 MB: 1.1 MB of
// delta against 3.2 MB). The output is the same whatever the number of
// workers, once there is one. Below, the worker only costs time and memory
// (the kernel's modules, up to 19 MB: 0.01 % more bytes without
// it, where the worker's context and buffers cost about 200 MB for the
// 19 MB one; zstd itself never hands inputs under 512 KiB to a worker). A library
// built without threads (the Windows one, which only applies deltas)
// refuses the setting and makes them in the caller's thread.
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

namespace {

// Both versions within this window: zstd's own match finder reaches all of
// it, so long-distance matching only costs time, and a shorter search per
// position costs little. Measured on 502 changed kernel modules at level
// 16 (bench/RESULTS.md): without long-distance matching 0.03 % more bytes
// in 6 % less time; with at most 16 candidates a position as well, 0.3 %
// more in 20 % less.
constexpr int kShortRangeWindowLog = 23;
constexpr unsigned kShortRangeSearchLog = 4;

// The settings every delta is made with: the window both versions fit in,
// long-distance matching beyond the short range, the content size and
// zstd's checksum in the frame.
bool setDeltaParameters(ZSTD_CCtx* context, std::uint64_t baseSize, std::uint64_t targetSize, int level,
                        std::string& error) {
    const int windowLog = deltaWindowLog(baseSize, targetSize);
    const bool longRange = windowLog > kShortRangeWindowLog;
    const unsigned searchLog =
        std::min(ZSTD_getCParams(level, targetSize, static_cast<std::size_t>(baseSize)).searchLog,
                 kShortRangeSearchLog);
    return setCompressParameter(context, ZSTD_c_compressionLevel, level, error) &&
           setCompressParameter(context, ZSTD_c_windowLog, windowLog, error) &&
           setCompressParameter(context, ZSTD_c_enableLongDistanceMatching, longRange ? 1 : 0, error) &&
           (longRange || setCompressParameter(context, ZSTD_c_searchLog, static_cast<int>(searchLog), error)) &&
           setCompressParameter(context, ZSTD_c_contentSizeFlag, 1, error) &&
           setCompressParameter(context, ZSTD_c_checksumFlag, 1, error) &&
           (targetSize < binaryDelta::kOneWorkerFrom || useOneWorker(context, error));
}

}  // namespace

std::uint64_t deltaMemoryUse(std::uint64_t baseSize, std::uint64_t targetSize, int level) {
    struct ParamsFree {
        void operator()(ZSTD_CCtx_params* params) const { ZSTD_freeCCtxParams(params); }
    };
    const std::unique_ptr<ZSTD_CCtx_params, ParamsFree> params(ZSTD_createCCtxParams());
    const int windowLog = deltaWindowLog(baseSize, targetSize);
    // The tables zstd picks from the sizes of both versions, as for the delta.
    const int sizeHint = static_cast<int>(std::min<std::uint64_t>(baseSize + targetSize, 1u << 30));
    const auto set = [&](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtxParams_setParameter(params.get(), parameter, value));
    };
    // zstd's estimate leaves long-distance matching out (it divides by
    // parameters only set once a frame starts): its table, 8 bytes for
    // every 128 of the window, is added here.
    const bool described = params && windowLog != 0 && set(ZSTD_c_compressionLevel, level) &&
                           set(ZSTD_c_windowLog, windowLog) && set(ZSTD_c_srcSizeHint, sizeHint);
    const std::size_t estimate = described ? ZSTD_estimateCCtxSize_usingCCtxParams(params.get()) : 0;
    const std::uint64_t window = std::uint64_t{1} << std::max(windowLog, binaryDelta::kMinWindowLog);
    // Should zstd not say, a window's worth is about what its tables take.
    const std::uint64_t longRange = windowLog > kShortRangeWindowLog ? window / 16 : 0;
    const std::uint64_t tables = !described || ZSTD_isError(estimate) ? window : estimate + longRange;
    return targetSize >= binaryDelta::kOneWorkerFrom ? 2 * tables + targetSize : tables;
}

struct DeltaCompressor::Context {
    CompressContext zstd;
    std::unique_ptr<unsigned char[]> output;
    std::size_t outputCapacity = 0;
};

DeltaCompressor::DeltaCompressor() : context_(std::make_unique<Context>()) {}
DeltaCompressor::~DeltaCompressor() = default;

std::uint64_t DeltaCompressor::heldBytes() const {
    return (context_->zstd ? ZSTD_sizeof_CCtx(context_->zstd.get()) : 0) + context_->outputCapacity;
}

void DeltaCompressor::release() {
    context_->zstd.reset();
    context_->output.reset();
    context_->outputCapacity = 0;
}

bool DeltaCompressor::make(std::span<const unsigned char> base, std::span<const unsigned char> target, int level,
                           std::uint64_t limit, std::span<const unsigned char>& delta, std::string& error) {
    delta = {};
    const int windowLog = deltaWindowLog(base.size(), target.size());
    if (windowLog == 0) {
        error = "no delta for files over " + unsignedDecimalText(binaryDelta::kMaxFileSize) + " bytes";
        return false;
    }
    const bool large = target.size() >= binaryDelta::kOneWorkerFrom;
    if (!context_->zstd) context_->zstd.reset(ZSTD_createCCtx());
    ZSTD_CCtx* zstd = context_->zstd.get();
    if (zstd == nullptr) {
        error = "out of memory for a zstd context";
        return false;
    }
    if (zstdFailed(ZSTD_CCtx_reset(zstd, ZSTD_reset_session_and_parameters), "zstd refused a reset", error) ||
        !setDeltaParameters(zstd, base.size(), target.size(), level, error) ||
        zstdFailed(ZSTD_CCtx_refPrefix(zstd, base.data(), base.size()), "zstd refused the base", error)) {
        context_->zstd.reset();
        return false;
    }
    // Never more than compressing the target alone could take.
    const std::size_t capacity =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, ZSTD_compressBound(target.size())));
    if (capacity > context_->outputCapacity) {
        context_->output.reset(new unsigned char[capacity]);
        context_->outputCapacity = capacity;
    }
    const std::size_t written = ZSTD_compress2(zstd, context_->output.get(), capacity, target.data(), target.size());
    if (ZSTD_isError(written) && ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall) {
        if (large) context_->zstd.reset();
        return true;
    }
    if (zstdFailed(written, "zstd could not make the delta", error)) {
        context_->zstd.reset();
        return false;
    }
    delta = {context_->output.get(), written};
    // A large file's tables, worker and buffers are not kept for the next,
    // most often small, one.
    if (large) context_->zstd.reset();
    return true;
}

bool makeBinaryDelta(std::span<const unsigned char> base, std::span<const unsigned char> target, int level,
                     std::vector<unsigned char>& delta, std::string& error) {
    delta.clear();
    DeltaCompressor compressor;
    std::span<const unsigned char> made;
    if (!compressor.make(base, target, level, ZSTD_compressBound(target.size()), made, error)) return false;
    delta.assign(made.begin(), made.end());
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
