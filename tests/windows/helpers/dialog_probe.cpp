// Test helper run under Wine beside QuorvelUpdater.exe: finds a top-level
// window by its caption and prints what it shows, optionally closing it.
//   dialog_probe [--caption TEXT] [--wait SECONDS] [--close escape|wmclose|cancel|ok]
// Prints "status=<text of control 2>", "position=<n>", "range=<lo>-<hi>" and
// "size=<w>x<h>", then "text=<t>" for every static control with text (the
// message of a message box), or "no window" and exits 1 when no window with
// that caption (default "Quorvel Updater") appeared in time.
//   escape   posts the Escape key press, as the keyboard would deliver it
//   wmclose  posts WM_CLOSE, what the caption's close button sends
//   cancel   posts WM_COMMAND IDCANCEL
//   ok       clicks the window's OK button

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

BOOL CALLBACK printStaticText(HWND child, LPARAM) {
    char className[64] = "";
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Static") == 0) {
        char text[1024] = "";
        GetWindowTextA(child, text, sizeof text);
        if (text[0] != '\0') {
            std::printf("text=%s\n", text);
        }
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string caption = "Quorvel Updater";
    int waitSeconds = 20;
    std::string closeHow;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--wait") == 0) {
            waitSeconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--close") == 0) {
            closeHow = argv[i + 1];
        } else if (std::strcmp(argv[i], "--caption") == 0) {
            caption = argv[i + 1];
        }
    }

    HWND window = FindWindowA(nullptr, caption.c_str());
    for (int tries = 0; tries < waitSeconds * 10 && window == nullptr; ++tries) {
        Sleep(100);
        window = FindWindowA(nullptr, caption.c_str());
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
    EnumChildWindows(window, printStaticText, 0);
    std::fflush(stdout);

    if (closeHow == "escape") {
        // The modal loop's IsDialogMessage turns Escape into IDCANCEL.
        PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageA(window, WM_KEYUP, VK_ESCAPE, 1 | (1u << 30) | (1u << 31));
    } else if (closeHow == "wmclose") {
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (closeHow == "cancel") {
        PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    } else if (closeHow == "ok") {
        HWND button = GetDlgItem(window, IDOK);
        if (button == nullptr) {
            std::puts("no OK button");
            return 1;
        }
        SendMessageA(button, BM_CLICK, 0, 0);
    }
    return 0;
}
