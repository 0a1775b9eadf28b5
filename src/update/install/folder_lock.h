#pragma once
// One updater per game folder: a lock on workingFiles::kFolderLock, held
// for the rest of the process and dropped by the system when the process
// ends, however it ends (a crash or a kill never leaves the folder locked).
//
//   staging folder made if missing ─► lock file opened (created)
//     ─► free: held at once ─► Taken
//     ─► held by another updater ─► waiting() told ─► blocks until that
//        one ends ─► held ─► TakenAfterWaiting
//     ─► cannot be opened or locked (a folder that cannot be written) ─►
//        Unavailable: the caller goes on unlocked
//
// Defined in folder_lock_posix.cpp (flock on a descriptor closed on exec,
// so the started game does not inherit it) and folder_lock_win32.cpp
// (LockFileEx on a handle not inherited).

#include <functional>
#include <string>

#include "format/working_files.h"

enum class FolderLockOutcome { Taken, TakenAfterWaiting, Unavailable };

// Takes the lock for the rest of the process (a second call does nothing
// more and returns Taken). waiting is called at most once, on this thread,
// before it blocks.
FolderLockOutcome lockGameFolder(const std::function<void()>& waiting,
                                 const std::string& path = workingFiles::kFolderLock);
