#pragma once
// The whole packed file a server sent for one of its ranges (it ignored
// the Range header): kept rather than refused, where a whole-file transfer
// of the entry resumes from, so that transfer replays it through the same
// checks instead of fetching it again:
//
//   first range answered 200 ─► take() ─► packed staging file (capped)
//   other ranges answered 200 ─► refused (the one answer suffices)
//   close() ─► the file stays for the whole-file transfer; nothing more taken

#include <cstdint>
#include <string>

#include "transfer/file_sink.h"

class WholeAnswer {
public:
    // packedPath: the entry's packed staging file; cap: its listed packed size.
    WholeAnswer(std::string packedPath, std::uint64_t cap);

    // The sink for the first answer offered; null when one was taken
    // before, after close(), or when the file cannot be created.
    TransferSink* take();
    // A range is writing it now.
    bool taken() const { return taken_ && !closed_; }

    // No more bytes are taken; false when buffered bytes could not be written.
    bool close();

private:
    FileSink sink_;
    bool taken_ = false;
    bool closed_ = false;
};
