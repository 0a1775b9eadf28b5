#pragma once
// Streams one file at a time through deflate in fixed chunks, computing the
// CRC-32 (and for a signed manifest the SHA-256) in the same read pass, so
// memory stays flat whatever the file size. A file cut into content-defined
// chunks is fully flushed at every chunk's end in that same stream:
//
//   piece read ─► CRC-32, SHA-256 ─► cut tap (the chunker: chunk ends in
//   the piece) ─► deflate up to each end, Z_FULL_FLUSH, packed offset noted
//   ─► ... ─► end of file: the last chunk flushed, Z_FINISH
//
// A large chunked file goes by segments instead (packInSegments): the same
// read, checksums and cuts, but runs of whole chunks handed to the run's
// SegmentPool, compressed by any free worker, and written in order between
// the zlib header and the Adler-32 trailer made here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <zlib.h>

namespace pack {

struct StreamResult {
    std::uint64_t length = 0;  // bytes read from the source
    std::uint32_t crc = 0;     // CRC-32 of those bytes
    std::uint64_t packedLength = 0;
    // SHA-256 of those bytes as 64 lowercase hex digits; empty unless the
    // packer was made to hash.
    std::string sha256;
    // With a cut tap: the packed stream's length after each full flush, one
    // per chunk in order; the last one ends the file's last chunk.
    std::vector<std::uint64_t> flushEnds;
};

// Called after every chunk read, with its length.
using ReadCounter = std::function<void(std::size_t)>;

// Sees every piece read, in order, in the same pass, and appends to cuts
// the source offsets inside or at the end of the piece where a chunk ends
// (ascending). False with error set stops the file.
using CutTap = std::function<bool(const unsigned char* data, std::size_t length, std::vector<std::uint64_t>& cuts,
                                  std::string& error)>;

// At the end of a file, appends the source offsets where its last chunks end.
using LastCuts = std::function<void(std::vector<std::uint64_t>& cuts)>;

struct Segment;
class SegmentCompressor;
class SegmentPool;

// One per worker thread: the deflate state and the buffers are reused for
// every file that worker packs.
class FilePacker {
public:
    static constexpr std::size_t kChunkSize = 256 * 1024;
    // The error text when the stop flag ended a file.
    static constexpr const char* kStopped = "stopped";

    // stop, when given, ends the current file early once it is raised.
    // hash: also compute every source's SHA-256.
    FilePacker(int level, const std::atomic<bool>* stop = nullptr, bool hash = false);
    ~FilePacker();
    FilePacker(const FilePacker&) = delete;
    FilePacker& operator=(const FilePacker&) = delete;

    // Reads source to its end and writes its zlib stream (as compress2 makes
    // it, or with cuts, fully flushed at each and after the last byte) to
    // target. False with error set on a read, write or zlib failure, a stop,
    // or when source or stream reach 2 GiB.
    bool pack(int sourceFd, int targetFd, const ReadCounter& counter, StreamResult& result, std::string& error,
              const CutTap& cuts = {});

    // As pack() with cuts, but the chunks are gathered into segments that
    // any worker of pool compresses (helper: this worker's compressor),
    // written in order between the zlib header and trailer. The bytes
    // depend on the source and the level alone.
    bool packInSegments(int sourceFd, int targetFd, const ReadCounter& counter, StreamResult& result,
                        std::string& error, const CutTap& cuts, const LastCuts& lastCuts, SegmentPool& pool,
                        SegmentCompressor& helper);

    // Only the length and the CRC-32 of source.
    bool checksum(int sourceFd, const ReadCounter& counter, StreamResult& result, std::string& error);

private:
    // Reads the next chunk; false with error set on failure or once the stop
    // flag is raised.
    bool readChunk(int sourceFd, std::size_t& count, std::string& error);
    bool writeOutput(int targetFd, std::size_t count, std::string& error);
    // Deflates count bytes at data with flush, writing all it makes.
    bool deflateInput(int targetFd, const unsigned char* data, std::size_t count, int flush, StreamResult& result,
                      std::string& error);
    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
    // Counts a chunk read into input_ towards the CRC-32, length and hash.
    void addInput(std::size_t count, StreamResult& result);
    void startHash();
    // Reads the next piece into the checksums and segment; true at the end.
    bool readPiece(int sourceFd, const ReadCounter& counter, StreamResult& result, Segment& segment,
                   std::size_t& count, std::string& error);
    void finishHash(StreamResult& result);

    const int level_;
    uLong adler_ = 0;  // of the file packed by segments
    z_stream stream_{};
    bool streamReady_ = false;
    const std::atomic<bool>* stop_;
    const bool hash_;
    crypto_hash_sha256_state hashState_{};
    std::unique_ptr<unsigned char[]> input_;
    std::unique_ptr<unsigned char[]> output_;
    std::vector<std::uint64_t> cuts_;
};

}  // namespace pack
