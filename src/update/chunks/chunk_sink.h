#pragma once
// Where the raw deflate segment of one fetched chunk goes as it arrives
// (a part of a range answer, see range_sink.h): inflated at once, its
// BLAKE2b-256 computed in the same pass, written to a part file in the
// staging area and, once length and name are right, renamed to the staged
// chunk a rerun finds again:
//
//   segment bytes ─► packed-length cap ─► raw inflate ─► length cap
//       ─► BLAKE2b-256 ─► <64 hex>.part ─► (ends at a block boundary,
//          checked) ─► <64 hex>.chunk
//
// A segment that sends more than its packed length, inflates past the
// chunk's length, or does not end where a full flush ends is refused.

#include <cstdint>
#include <string>

#include "base/stdio_file.h"
#include "format/chunk_index.h"
#include "transfer/capped_inflate.h"
#include "transfer/transfer_sink.h"

class ChunkSink final : public TransferSink {
public:
    ChunkSink(std::string stagedPath, IndexedChunk chunk);
    ~ChunkSink() override;
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;

    // Every attempt starts the chunk over.
    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;

    // Packed bytes of this attempt so far.
    std::uint64_t packedBytes() const { return packed_; }

    // After the transfer ended (well or not): empty when the chunk is staged
    // under its name, else why not (and nothing is left behind).
    std::string finish();

    // Nothing needs the chunk any more: the transfer is refused when its
    // answer starts.
    void abandon() { abandoned_ = true; }

private:
    bool restart();
    bool keep(const unsigned char* data, std::size_t size);
    CappedInflater::Status inflate(const unsigned char* data, std::size_t size);
    bool endsAtFullFlush();

    std::string stagedPath_;
    std::string partPath_;
    IndexedChunk chunk_;
    FileHandle part_;
    CappedInflater inflater_;
    bool abandoned_ = false;
    std::uint64_t packed_ = 0;
    std::string failure_;
    ChunkHasher hasher_;
};
