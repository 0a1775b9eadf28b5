#pragma once
// Binary deltas between two versions of one file: a zstd frame compressed
// with the old version (the base) as a referenced prefix, so the new version
// costs about what changed between them.
//
//   publisher: base bytes + new bytes ─► DeltaCompressor (one context
//              kept per thread; makeBinaryDelta for one delta): base as
//              prefix, window from the file sizes, long-distance matching
//              beyond 8 MiB, content size and checksum in the frame
//              ─► delta bytes
//   updater:   installed copy (the base, read-only) + fetched delta
//              ─► applyBinaryDelta: frame header checked against the listed
//              size and the window those sizes allow, exactly one frame,
//              output written into a buffer of exactly the listed size,
//              zstd's checksum of the output ─► new bytes
//
// Neither side keeps more than the caller's buffers (and, in the updater,
// one zstd decompression context per thread, reset before each delta): the
// updater's output buffer is exactly the listed size (the staged file's
// mapping or a buffer written out after), so the listed size is a hard cap.
// The caller still verifies the output as any whole file (length, CRC-32,
// SHA-256 of its listed line) before it is installed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace binaryDelta {
// zstd's largest window on 64-bit builds. A delta reaches back over its
// base and the output made so far; a base or a new version longer than the
// largest window could never be reached whole, so such a file is sent by
// chunks or whole.
inline constexpr int kMaxWindowLog = 31;
inline constexpr std::uint64_t kMaxFileSize = (std::uint64_t{1} << kMaxWindowLog) - 1;
// zstd's smallest window.
inline constexpr int kMinWindowLog = 10;
// New versions from this size on are compressed by one zstd worker thread,
// which finds more of the long matches into the base.
inline constexpr std::uint64_t kOneWorkerFrom = std::uint64_t{32} << 20;
// Deltas are made once and fetched by every player: the slow, small end.
inline constexpr int kDefaultLevel = 19;
// The shortest delta this publisher makes: magic number, frame header with
// its content size, one empty block and the checksum.
inline constexpr std::uint64_t kShortestDelta = 13;
}  // namespace binaryDelta

// The longest delta a new version of targetSize bytes can have: zstd's
// bound for those bytes compressed alone, plus room for the frame header.
std::uint64_t longestDelta(std::uint64_t targetSize);

// Bytes held in text, as the spans below take them.
inline std::span<const unsigned char> byteSpan(std::string_view bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}
inline std::span<unsigned char> writableByteSpan(std::string& bytes) {
    return {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()};
}

// The window (as a power of two) a delta from a base of baseSize bytes to
// a new version of targetSize bytes uses: the smallest that holds both, so
// the new version's end still reaches the base's start, at most zstd's
// largest; 0 when either is longer than binaryDelta::kMaxFileSize.
int deltaWindowLog(std::uint64_t baseSize, std::uint64_t targetSize);

// Makes the delta from base to target at the given zstd level. False with
// error set (one line) when a size is beyond the limit or zstd fails.
bool makeBinaryDelta(std::span<const unsigned char> base, std::span<const unsigned char> target, int level,
                     std::vector<unsigned char>& delta, std::string& error);

// About how many bytes of memory zstd takes to make a delta from a base of
// baseSize bytes to a new version of targetSize bytes at level: its tables
// and buffers as zstd estimates them (and, from kOneWorkerFrom, its
// worker's copy of the input). The caller's buffers are not counted.
std::uint64_t deltaMemoryUse(std::uint64_t baseSize, std::uint64_t targetSize, int level);

// The publisher's side for many deltas in one thread: one zstd context and
// one output buffer kept from delta to delta (reset to no parameters and no
// prefix before each), so a run of thousands of small files does not
// allocate, clear and free zstd's tables, worker and buffers each time.
// The frames are those makeBinaryDelta makes.
class DeltaCompressor {
public:
    DeltaCompressor();
    ~DeltaCompressor();
    DeltaCompressor(const DeltaCompressor&) = delete;
    DeltaCompressor& operator=(const DeltaCompressor&) = delete;

    // The delta from base to target, valid until the next call; empty when
    // it would be limit bytes or longer (zstd stops once its output is
    // full, so a delta that does not pay costs no buffer beyond limit).
    // False with error set (one line) when a size is beyond the limit or
    // zstd fails.
    bool make(std::span<const unsigned char> base, std::span<const unsigned char> target, int level,
              std::uint64_t limit, std::span<const unsigned char>& delta, std::string& error);

    // The memory the kept context and output buffer hold between deltas.
    std::uint64_t heldBytes() const;
    // Frees them (the next delta makes new ones).
    void release();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Applies delta to base, writing exactly output.size() bytes (the listed
// size) into output. False with error set (one line, for the log) when the
// delta is not one whole zstd frame, was made for another size, asks for a
// larger window than the sizes allow, has no checksum, or does not rebuild
// output.size() bytes matching its checksum (most often: another base).
// Output holds no meaningful bytes after a failure. The base itself is not
// checked here: a delta's matches are distances back from the output, so a
// base that is only shifted can rebuild the same bytes. The caller checks
// the base's listed size, CRC-32 and SHA-256 before fetching the delta.
bool applyBinaryDelta(std::span<const unsigned char> base, std::span<const unsigned char> delta,
                      std::span<unsigned char> output, std::string& error);
