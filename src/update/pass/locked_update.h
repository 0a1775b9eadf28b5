#pragma once
// The update pass, one at a time per game folder, as the entry points
// start it:
//
//   the folder's lock (install/folder_lock) ─► free: the pass
//     (updateWorker) ─► held by another updater: the status line says so
//     while it waits ─► that updater ended: no pass of its own (the other
//     one just brought the folder up to date, or was stopped by the
//     player), the progress dialog ended so the client starts as always
//   a folder that cannot be locked (not writable): the pass as before

// The thread procedure the entry points start instead of updateWorker.
void lockedUpdateWorker();
