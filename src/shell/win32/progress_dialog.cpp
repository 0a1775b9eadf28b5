// Window messages of the progress dialog: WM_INITDIALOG ─► handle kept,
// update worker started; OK, Cancel or a failed start ─► EndDialog.
#include "win32/progress_dialog.h"

#include <commctrl.h>

#include "pass/locked_update.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "win32/dialog_window.h"

INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    // The progress-bar class must exist before the dialog creates control 1;
    // DS_SETFONT brings a message before that, so registering on every
    // message is always in time.
    INITCOMMONCONTROLSEX InitCtrlEx;
    InitCtrlEx.dwSize = sizeof(InitCtrlEx);
    InitCtrlEx.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&InitCtrlEx);

    switch (message) {
    case WM_INITDIALOG:
        rememberDialogWindow(window);
        if (!startThread(lockedUpdateWorker)) {
            // Without the worker nothing would ever end the dialog.
            appendLog("Unable to start the update");
            EndDialog(window, 0);
        }
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) {
            EndDialog(window, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
