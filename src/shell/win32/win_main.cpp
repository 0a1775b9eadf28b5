// QuorvelUpdater.exe: shows the progress dialog while the update pass runs,
// then starts the game client.

#include <windows.h>
#include <shellapi.h>

#include "pass/update_command_line.h"
#include "pass/update_worker.h"
#include "report/dated_log.h"
#include "transfer/transfer_session.h"
#include "win32/progress_dialog.h"
#include "win32/system_proxy.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    // --verify, --channel NAME and --max-rate RATE, read as the console
    // program reads them; everything else is ignored.
    setUpdateOptions(readUpdateCommandLine(commandLineWords(commandLine)));
    try {
        initTransfers();
        setProxyLookup(systemProxyFor);
        DialogBoxParamA(instance, MAKEINTRESOURCEA(1), nullptr, progressDialogProc, 0);
    } catch (...) {
        appendLog("Error updating");
    }

    ShellExecuteA(nullptr, "open", "vask.exe", nullptr, nullptr, SW_SHOWNORMAL);
    // The runtime ends the process now, with any worker still running; the
    // dialog's handle it may still read is never destroyed.
    return 0;
}
