// Planned chunks in file order ─► copied from local files or the staging
// area, hashed again ─► the new file, its length, CRC-32 and SHA-256 out.
// See chunked_entry.h.
#include "chunks/chunked_entry.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/checksum.h"
#include "base/stdio_file.h"

namespace {

// The stdio buffer for the new file, set in open().
constexpr std::size_t kOutputBuffer = 256 * 1024;

// One chunk at most; every assembly runs on the transfer thread.
unsigned char* chunkBuffer() {
    // Holds one chunk; every ChunkedEntry on the thread shares it, and each chunk overwrites it.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunking::kMaxChunk]);
    return buffer.get();
}

bool readExactly(FILE* file, unsigned char* buffer, std::uint32_t length) {
    // A short read fails this check, as happens with a file cut since it was planned.
    return std::fread(buffer, 1, length, file) == length && std::ferror(file) == 0;
}

}  // namespace

ChunkedEntry::ChunkedEntry(const ChunkPlans& plans, ChunkPlan& plan, std::string stagingFolder,
                           std::string outputPath, bool wantSha256)
    : plans_(plans),
      plan_(plan),
      stagingFolder_(std::move(stagingFolder)),
      outputPath_(std::move(outputPath)),
      wantSha256_(wantSha256) {}

ChunkedEntry::~ChunkedEntry() = default;

bool ChunkedEntry::open() {
    if (wantSha256_) {
        // libsodium must be initialised before its SHA-256 functions are used; on failure open()
        // returns false with failure_ left empty.
        if (sodium_init() < 0) {
            return false;
        }
        crypto_hash_sha256_init(&sha256_);
    }
    output_.reset(std::fopen(outputPath_.c_str(), "wb"));
    if (!output_) {
        failure_ = "the new file could not be written";
        return false;
    }
    // setvbuf must come before any other operation on the stream.
    std::setvbuf(output_.get(), nullptr, _IOFBF, kOutputBuffer);
    return true;
}

bool ChunkedEntry::readLocal(const PlannedChunk& planned, unsigned char* buffer) {
    const ChunkOrigin& origin = planned.origin;
    // Consecutive chunks from the same installed file reuse one handle; a chunk from another
    // source reopens it by index into plans_.sources.
    if (!source_ || sourceIndex_ != origin.source) {
        source_.reset(openFile(plans_.sources[origin.source], "rb"));
        sourceIndex_ = origin.source;
    }
    if (!source_ || !seekFile(source_.get(), origin.offset) ||
        !readExactly(source_.get(), buffer, planned.chunk.length)) {
        // The handle is dropped, so the next chunk reopens its source from scratch.
        source_.reset();
        return false;
    }
    // The name check catches a file whose bytes changed since the plan read them.
    return chunkNameOf(buffer, planned.chunk.length) == planned.chunk.name;
}

bool ChunkedEntry::readStaged(const ChunkName& name, std::uint32_t length,
                              unsigned char* buffer) {
    FileHandle staged(std::fopen(stagedChunkPath(stagingFolder_, name).c_str(), "rb"));
    return staged && readExactly(staged.get(), buffer, length) &&
           chunkNameOf(buffer, length) == name;
}

ChunkedEntry::Step ChunkedEntry::advance(std::uint64_t& budget,
                                         const std::function<bool(const ChunkName&)>& arrived) {
    unsigned char* buffer = chunkBuffer();
    while (next_ < plan_.chunks.size()) {
        // The budget is checked before each chunk, so a chunk is always copied whole; with budget
        // 10 and a chunk of 64, the min below leaves 0 and the next pass returns Budget.
        if (budget == 0) {
            return Step::Budget;
        }
        const IndexedChunk& chunk = plan_.chunks[next_].chunk;
        if (const std::optional<Step> stop = readNext(buffer, arrived)) {
            return *stop;
        }
        if (!append(buffer, chunk.length)) {
            return Step::Failed;
        }
        budget -= std::min<std::uint64_t>(budget, chunk.length);
        ++next_;
    }
    // Every chunk is copied, so the installed file being read is closed.
    source_.reset();
    return Step::Done;
}

std::optional<ChunkedEntry::Step> ChunkedEntry::readNext(
    unsigned char* buffer, const std::function<bool(const ChunkName&)>& arrived) {
    PlannedChunk& planned = plan_.chunks[next_];
    const IndexedChunk& chunk = planned.chunk;
    switch (planned.origin.kind) {
    case ChunkOrigin::Kind::Installed:
        if (!readLocal(planned, buffer)) {
            // The plan's entry gets a default origin, and next_ stays put so nextChunk() names the
            // chunk to refetch.
            planned.origin = ChunkOrigin{};
            return Step::Refetch;
        }
        break;
    case ChunkOrigin::Kind::Staged:
        if (!readStaged(chunk.name, chunk.length, buffer)) {
            planned.origin = ChunkOrigin{};
            return Step::Refetch;
        }
        break;
    case ChunkOrigin::Kind::Fetch:
        if (!arrived(chunk.name)) {
            // next_ is unchanged, so a later advance() retries this chunk.
            return Step::Waiting;
        }
        if (!readStaged(chunk.name, chunk.length, buffer)) {
            // A fetched chunk that was announced as arrived but cannot be read is a failure, not a
            // refetch.
            failure_ = "a fetched chunk could not be read back";
            return Step::Failed;
        }
        break;
    }
    return std::nullopt;
}

bool ChunkedEntry::append(const unsigned char* data, std::uint32_t length) {
    if (std::fwrite(data, 1, length, output_.get()) != length) {
        failure_ = "the new file could not be written";
        return false;
    }
    // The CRC chains across chunks, starting from the zero in totals_.
    totals_.crc = crc32Update(totals_.crc, data, length);
    if (wantSha256_) {
        crypto_hash_sha256_update(&sha256_, data, length);
    }
    totals_.length += length;
    return true;
}

std::optional<AssembledFile> ChunkedEntry::finish() {
    source_.reset();
    // Closing flushes the output buffer, where write errors can still surface.
    if (!closeFile(output_)) {
        failure_ = "the new file could not be written";
        return std::nullopt;
    }
    if (wantSha256_) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha256_, digest);
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        // sodium_bin2hex writes lowercase hex plus a terminating NUL, hence the extra byte.
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        totals_.sha256 = hex;
    }
    return totals_;
}
