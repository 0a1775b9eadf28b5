// The dialog's handle, stored once by the dialog procedure and read by the
// worker's status calls from any thread.
#include "win32/dialog_window.h"

#include <atomic>

namespace {

// Trivially destructible, so a worker still running while the process
// exits never reads a destroyed object.
std::atomic<HWND> window{nullptr};

}  // namespace

void rememberDialogWindow(HWND handle) {
    window.store(handle);
}

HWND dialogWindow() {
    return window.load();
}
