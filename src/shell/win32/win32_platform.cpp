// The platform seam on Windows: the progress dialog's controls, the message
// box and the runtime's thread start.

#include <process.h>
#include <windows.h>
#include <commctrl.h>

#include "report/platform_seam.h"
#include "win32/dialog_window.h"

namespace {

constexpr int kProgressBarId = 1;
constexpr int kStatusTextId = 2;

void __cdecl threadTrampoline(void* procedure) {
    try {
        reinterpret_cast<void (*)()>(procedure)();
    } catch (...) {
        // Nothing may escape a thread; the procedures log their own failures.
    }
}

}  // namespace

// From another thread these calls are carried to the dialog's own thread,
// which applies them before they return; before the dialog exists or after
// it has ended, the handle names no window and nothing happens.
void setStatusText(std::string text) {
    SetDlgItemTextA(dialogWindow(), kStatusTextId, text.c_str());
}

void setProgressPercent(int percent) {
    SendDlgItemMessageA(dialogWindow(), kProgressBarId, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessageA(dialogWindow(), kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

// The dialog has room for its bar and status line only.
void showPassCounts(const PassCounts&) {}

void endProgressDialog() {
    EndDialog(dialogWindow(), 0);
}

void showMessage(const std::string& text, const std::string& caption) {
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

bool startThread(void (*procedure)()) {
    return _beginthread(threadTrampoline, 0, reinterpret_cast<void*>(procedure)) !=
           static_cast<uintptr_t>(-1);
}
