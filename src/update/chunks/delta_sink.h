#pragma once
// Where the bytes of one binary delta go as they arrive: the delta is one
// slice [offset, offset + length) of its file in update.deltas/, asked for
// as a single range and staged in a file of its own, so a cut-off transfer
// (or a killed run) resumes from what is staged:
//
//   206 for the bytes from resumeFrom() ─► appended to the staged bytes
//   200 (the server ignored the range) ─► the whole delta file: the bytes
//       before the slice dropped, the slice staged from its start again,
//       the rest not waited for
//   any other start ─► refused
//
// Nothing past the slice is written, so a server that never stops sending
// cannot fill the disk.

#include <cstdint>
#include <string>

#include "base/stdio_file.h"
#include "transfer/transfer_sink.h"

class DeltaSink final : public TransferSink {
public:
    DeltaSink(std::string stagedPath, std::uint64_t offset, std::uint64_t length);

    // Opens the staged file for more bytes (what a longer one holds is not
    // this delta: it starts over); false when it cannot be written.
    bool open();

    // Where the next request starts in the delta file, and where it ends.
    std::uint64_t resumeFrom() const { return offset_ + staged_; }
    std::uint64_t rangeEnd() const { return offset_ + length_; }
    std::uint64_t staged() const { return staged_; }

    bool begin(std::uint64_t bodyOffset) override;
    bool write(const unsigned char* data, std::size_t size) override;
    bool complete() const override { return staged_ == length_; }

    // The last answer was the whole delta file.
    bool answeredWhole() const { return answeredWhole_; }

    // Closes the staged file; false when its bytes could not all be written.
    bool close();

private:
    std::string path_;
    FileHandle file_;
    std::uint64_t offset_;
    std::uint64_t length_;
    std::uint64_t staged_ = 0;
    std::uint64_t skip_ = 0;  // bytes of a whole answer before the slice
    bool answeredWhole_ = false;
    bool writeFailed_ = false;
};
