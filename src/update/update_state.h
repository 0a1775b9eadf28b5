#pragma once
// Process-wide state shared by the entry point, the update worker and the
// download worker. The only synchronisation between the two workers is
// transferDone: the update worker writes the other fields only while no
// download worker runs.

#include <atomic>
#include <string>

#include "transfer/transfer_outcome.h"
#include "transfer/zlib_engine.h"

struct UpdateState {
    std::string currentUrl;
    std::string currentFile;
    // Where the download worker writes the fetched bytes (a staging file).
    std::string currentTarget;
    std::atomic<bool> transferDone{false};
    void* dialogWindow = nullptr;    // HWND of the progress dialog, once it exists
    void* instanceHandle = nullptr;  // HINSTANCE given to WinMain
    ZlibEngine engine;
    // Filled by the download worker before it raises transferDone.
    TransferOutcome lastTransfer;
};

// The one instance. It is created on first use (the entry points touch it
// before starting any thread) and deliberately never destroyed, so a worker
// still running while the process exits never reads freed memory.
UpdateState& updateState();
