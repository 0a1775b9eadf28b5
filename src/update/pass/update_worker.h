#pragma once
// The entry into the update pass (update_worker.cpp):
//
//   entry point ─► setUpdateOptions ─► the pass's thread ─► updateWorker:
//   the pass's phases, then the progress dialog ended

#include <cstdint>
#include <string>

// The update pass, run on its own thread: fetches the manifest, brings every
// listed file up to date and ends the progress dialog.
void updateWorker();

// What the entry point asked of the pass, set before its thread starts.
struct UpdateOptions {
    // Read and check every listed file, trusting no record of the journal.
    bool verifyAll = false;
    // The release channel (format/channel_name.h); empty: the default one.
    std::string channel;
    // Not empty: the command line was refused; the pass logs this and
    // updates nothing.
    std::string refusal;
    // Above 0: --max-rate, the body bytes of the whole pass a second.
    std::uint64_t maxBytesPerSecond = 0;
};
void setUpdateOptions(const UpdateOptions& options);
