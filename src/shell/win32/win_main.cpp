// QuorvelUpdater.exe: shows the progress dialog while the update pass runs,
// then starts the game client.

#include <windows.h>
#include <shellapi.h>

#include "shell/dated_log.h"
#include "shell/win32/progress_dialog.h"
#include "transfer/transfer_session.h"
#include "update/update_state.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    UpdateState& state = updateState();

    try {
        initTransfers();
        state.instanceHandle = instance;
        DialogBoxParamA(instance, MAKEINTRESOURCEA(1), static_cast<HWND>(state.dialogWindow),
                        progressDialogProc, 0);
    } catch (...) {
        appendLog("Error updating");
    }

    ShellExecuteA(nullptr, "open", "vask.exe", nullptr, nullptr, SW_SHOWNORMAL);
    // The runtime ends the process now, with any worker still running; the
    // shared state is never destroyed, so such a worker reads nothing freed.
    return 0;
}
