#pragma once
// A keyed build's check of the fetched manifest:
//
//   update.release fetched from a mirror ─► signed by a built-in key, of
//     the pass's channel ─► covers update.dat's bytes ─► not older than the
//     highest release of that channel verified here ─► not expired
//     ─► recorded (the default channel in the state file, a named one in
//     .quorvel/channels) before anything is installed
//
// Any refusal is logged once and the pass ends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/release_statement.h"
#include "install/install_state.h"
#include "pass/small_files.h"

// The statement at path, signed by a built-in key and of channel; a
// statement of another channel is logged (unless quiet) and refused.
bool readChannelStatement(const std::string& path, const std::string& channel, ReleaseStatement& statement,
                          bool quiet = false);

// Fetches update.release below siteUrl and reads it as above; results of
// other transfers that end meanwhile go to others (dropped when null).
bool fetchChannelStatement(SmallFiles& files, const std::string& siteUrl, const std::string& channel,
                           ReleaseStatement& statement, std::vector<TransferResult>* others = nullptr);

// The verified statement taken for this installation: not older than the
// highest release of its channel verified here, not expired (the clock is
// never taken to be earlier than the latest signing time seen, so a clock
// set back does not revive an expired statement, and one running behind
// the signing time refuses nothing), recorded in state (and written)
// before anything is installed. False, logged, when refused.
bool takeVerifiedRelease(const ReleaseStatement& statement, InstallState& state);
