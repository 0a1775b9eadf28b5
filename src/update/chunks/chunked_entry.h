#pragma once
// Assembles one file in the staging area from its chunks, in file order:
// a local chunk is read where the plan found it (an installed file or a
// chunk staged earlier), a fetched one from the staging area once it has
// arrived. Every chunk is hashed again as it is copied, and the whole
// file's CRC-32 (and SHA-256 when the manifest is signed) computed in the
// same pass:
//
//   plan ─► chunk i: installed file at offset │ staged chunk
//        ─► BLAKE2b-256 check ─► new file ─► CRC-32 / SHA-256
//
// A local chunk that no longer has its name (the file changed since it was
// read) is turned into one to fetch; the assembly waits for it there.
// Works in steps, so the transfers of other files keep moving meanwhile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "base/stdio_file.h"
#include "chunks/chunk_plan.h"

struct AssembledFile {
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    std::string sha256;  // lowercase hex, when asked for
};

class ChunkedEntry {
public:
    enum class Step {
        Budget,    // more can be done now
        Waiting,   // the next chunk is to be fetched and has not arrived
        Refetch,   // the next chunk's local copy changed: fetch it (refetchChunk())
        Done,      // every chunk is in the new file (finish() tells the totals)
        Failed,    // a read or write failed (failure() tells)
    };

    // plan stays the caller's; a chunk turned into one to fetch is marked there.
    ChunkedEntry(const ChunkPlans& plans, ChunkPlan& plan, std::string stagingFolder,
                 std::string outputPath, bool wantSha256);
    ~ChunkedEntry();
    ChunkedEntry(const ChunkedEntry&) = delete;
    ChunkedEntry& operator=(const ChunkedEntry&) = delete;

    // Creates the new file; false when it cannot be written.
    bool open();

    // Copies chunks until budget bytes were copied or the next one cannot
    // be had; arrived(name) tells whether a fetched chunk is staged.
    Step advance(std::uint64_t& budget, const std::function<bool(const ChunkName&)>& arrived);

    // The chunk a Refetch step stopped at.
    const IndexedChunk& nextChunk() const { return plan_.chunks[next_].chunk; }

    // Closes the new file and gives the totals.
    std::optional<AssembledFile> finish();

    const std::string& failure() const { return failure_; }
    const ChunkPlan& plan() const { return plan_; }
    const std::string& outputPath() const { return outputPath_; }

    // Closes the installed file being read, if any.
    void closeSources() { source_.reset(); }

private:
    // Reads the next chunk into the buffer: false when it is not there or
    // not what its name says.
    bool readLocal(const PlannedChunk& planned, unsigned char* buffer);
    bool readStaged(const ChunkName& name, std::uint32_t length, unsigned char* buffer);
    // The next chunk into the buffer; otherwise the step that stops here.
    std::optional<Step> readNext(unsigned char* buffer,
                                 const std::function<bool(const ChunkName&)>& arrived);
    // Writes a chunk to the new file and adds it to the totals.
    bool append(const unsigned char* data, std::uint32_t length);

    const ChunkPlans& plans_;
    ChunkPlan& plan_;
    std::string stagingFolder_;
    std::string outputPath_;
    bool wantSha256_;
    FileHandle output_;
    FileHandle source_;
    std::uint32_t sourceIndex_ = 0;
    std::size_t next_ = 0;
    AssembledFile totals_;
    crypto_hash_sha256_state sha256_{};
    std::string failure_;
};
