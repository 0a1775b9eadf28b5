#pragma once
// Where the bytes of one manifest entry go as they arrive: the packed bytes
// into the staging area (what a later run resumes from), and through one
// capped zlib stream per entry into the new file, with its CRC-32 (and SHA-256 when
// the manifest is signed) computed in the same pass, so nothing fetched is
// ever read back. Output past the listed size in full is refused at once,
// and so are packed bytes far past theirs, which ends that transfer before
// a hostile stream can fill the disk: no file grows past what the manifest
// lists, whatever the packed bytes look like.
//
//   transfer bytes ─► packed cap ─► packed staging file (large entries only)
//                  └► inflate ─► size cap ─► CRC-32 / SHA-256 ─► new file

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <sodium.h>

#include "base/stdio_file.h"
#include "install/entry_files.h"
#include "transfer/capped_inflate.h"
#include "transfer/transfer_sink.h"

struct EntryLimits {
    // The listed sizes in full (trueSizesOf in format/manifest.h).
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    bool wantSha256 = false;
};


// What the entry's bytes came to.
struct EntryResult {
    std::uint64_t packedBytes = 0;
    std::uint64_t unpackedBytes = 0;
    std::uint32_t crc = 0;
    std::string sha256;        // lowercase hex, when asked for
    bool streamEnded = false;  // the zlib stream ended properly
    // Output past the listed size, or packed bytes past theirs and the
    // allowance, were refused.
    bool overLimit = false;
    bool writeFailed = false;  // a staging or output write failed
    bool corrupt = false;      // zlib found the stream damaged
};

class EntrySink final : public TransferSink {
public:
    EntrySink(EntryFiles files, EntryLimits limits);
    ~EntrySink() override;
    EntrySink(const EntrySink&) = delete;
    EntrySink& operator=(const EntrySink&) = delete;

    // Replays packed bytes a cut-off run left in the staging area through
    // the inflater and returns the offset to continue from; 0 when there is
    // nothing usable (then begun afresh). False when the output cannot be
    // created at all.
    bool open(std::uint64_t& resumeFrom);

    bool begin(std::uint64_t offset) override;
    bool write(const unsigned char* data, std::size_t size) override;
    bool complete() const override;

    // The zlib stream has ended: nothing more is needed.
    bool streamEnded() const { return result_.streamEnded; }

    // Everything received so far, counting bytes a resume started from.
    std::uint64_t packedBytes() const { return result_.packedBytes; }

    // Closes both files (the output flushed to the runtime, not to disk)
    // and gives the totals. The files stay; the caller installs or drops
    // them.
    EntryResult finish();

    // Removes both files.
    void discard();

private:
    // Starts everything afresh; the packed file too unless told otherwise.
    bool restart(bool truncatePacked = true);
    bool inflateBytes(const unsigned char* data, std::size_t size);
    bool writeOutput(const unsigned char* data, std::size_t size);

    EntryFiles files_;
    EntryLimits limits_;
    FileHandle packed_;
    FileHandle output_;
    CappedInflater inflater_;
    crypto_hash_sha256_state sha256_{};
    std::uint64_t trailingBytes_ = 0;
    EntryResult result_;
};
