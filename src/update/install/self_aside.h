#pragma once
// The running updater moved aside (.quorvel/updater.old) to let a new one
// take its name, and the record of that name while it may name no file:
//
//   replace: record the name ─► move aside ─► new file in ─► forget it
//            (the second move fails, and moving back fails too: the state
//             logged, the record kept)
//   next pass, started from the aside copy, the name empty:
//            moved back under the recorded name ─► record forgotten
//   next pass otherwise: an aside left by a replacement that worked removed

#include <string>

// Before the aside move: false when the name could not be recorded.
bool recordSelfAsideName(const std::string& name);
void forgetSelfAsideName();

// Logs what a replacement that failed half way left: name empty, the
// running updater at aside, and why neither move worked.
void logFailedMoveBack(const std::string& name, const std::string& aside, unsigned long moveInError,
                       unsigned long moveBackError);

// At the start of a pass (see above).
void tidySelfAside();
