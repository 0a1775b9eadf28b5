#pragma once
// A keyed build's check of the fetched manifest:
//
//   update.release fetched ─► signed by a built-in key, covers update.dat's
//     bytes ─► not older than the highest release verified here ─► not
//     expired ─► recorded in the state file before anything is installed
//
// Any refusal is logged once and the pass ends.

#include <string>

#include "format/release_statement.h"
#include "install/install_state.h"
#include "pass/small_files.h"

// Fetches update.release and accepts the fetched update.dat only when the
// statement is signed by a built-in key, covers those exact bytes, is not
// older than the highest release verified here, and has not expired. The
// clock is never taken to be earlier than the latest signing time seen, so
// a clock set back does not revive an expired statement, and one running
// behind the signing time refuses nothing. An accepted release is recorded
// in state (and written) before anything is installed.
// Without a manifest there is nothing to vouch for: the statement is not
// fetched.
bool acceptSignedRelease(SmallFiles& files, const std::string& siteUrl, bool manifestArrived, InstallState& state,
                         ReleaseStatement& statement);
