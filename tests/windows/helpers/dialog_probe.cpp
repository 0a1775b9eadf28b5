// Test helper run under Wine beside QuorvelUpdater.exe: finds the progress
// window and prints what it shows, optionally closing it afterwards.
//   dialog_probe [--wait SECONDS] [--close escape|wmclose|cancel]
// Prints "status=<text>" and "position=<n>" and "range=<lo>-<hi>", or exits 1
// when no window titled "Quorvel Updater" appeared in time.

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    int waitSeconds = 20;
    std::string closeHow;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--wait") == 0) {
            waitSeconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--close") == 0) {
            closeHow = argv[i + 1];
        }
    }

    HWND window = nullptr;
    for (int tries = 0; tries < waitSeconds * 10 && window == nullptr; ++tries) {
        window = FindWindowA(nullptr, "Quorvel Updater");
        if (window == nullptr) {
            Sleep(100);
        }
    }
    if (window == nullptr) {
        std::puts("no window");
        return 1;
    }

    char text[512] = "";
    GetDlgItemTextA(window, 2, text, sizeof text);
    const LRESULT position = SendDlgItemMessageA(window, 1, PBM_GETPOS, 0, 0);
    const LRESULT low = SendDlgItemMessageA(window, 1, PBM_GETRANGE, TRUE, 0);
    const LRESULT high = SendDlgItemMessageA(window, 1, PBM_GETRANGE, FALSE, 0);
    RECT rect{};
    GetWindowRect(window, &rect);
    std::printf("status=%s\nposition=%ld\nrange=%ld-%ld\nsize=%ldx%ld\n", text,
                static_cast<long>(position), static_cast<long>(low), static_cast<long>(high),
                static_cast<long>(rect.right - rect.left), static_cast<long>(rect.bottom - rect.top));
    std::fflush(stdout);

    if (closeHow == "escape") {
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageA(window, WM_KEYUP, VK_ESCAPE, 0);
        // Dialogs take Escape as IDCANCEL through the dialog manager.
        SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
    } else if (closeHow == "wmclose") {
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (closeHow == "cancel") {
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    }
    return 0;
}
