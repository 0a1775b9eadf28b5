// Folder lock taken ─► the pass, or (after waiting for another updater)
// straight to the end of the dialog. See locked_update.h.
#include "pass/locked_update.h"

#include "install/folder_lock.h"
#include "pass/update_worker.h"
#include "pass/user_messages.h"
#include "report/platform_seam.h"

void lockedUpdateWorker() {
    const FolderLockOutcome lock = lockGameFolder([] { setStatusText(kWaitingForOtherUpdaterStatus); });
    if (lock == FolderLockOutcome::TakenAfterWaiting) {
        endProgressDialog();
        return;
    }
    updateWorker();
}
