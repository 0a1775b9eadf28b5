// The statement fetched and checked against update.dat, the state file and
// the clock; the release recorded. See signed_release.h.
#include "pass/signed_release.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "format/working_files.h"
#include "report/dated_log.h"
#include "settings/public_key.h"
#include "settings/release_clock.h"

bool acceptSignedRelease(SmallFiles& files, const std::string& siteUrl, bool manifestArrived, InstallState& state,
                         ReleaseStatement& statement) {
    std::remove(kFetchedReleaseStatement);
    if (manifestArrived) {
        files.fetch(siteUrl + kReleaseStatementName, kFetchedReleaseStatement, kMaxReleaseStatementSize);
    }
    const bool verified =
        readVerifiedRelease(kFetchedReleaseStatement, {builtInPublicKey(), builtInNextPublicKey()}, statement) &&
        coversFile(statement, workingFiles::kManifest, workingFiles::kManifest);
    std::remove(kFetchedReleaseStatement);
    if (!verified) {
        appendLog("Invalid manifest signature");
        return false;
    }
    if (state.highestRelease && statement.release < *state.highestRelease) {
        appendLog("Refused older release " + unsignedDecimalText(statement.release) + ", have " +
                  unsignedDecimalText(*state.highestRelease));
        return false;
    }
    if (std::max(releaseClockNow(), state.latestSigningTime) >= statement.expiresAt) {
        appendLog("Manifest signature expired");
        return false;
    }
    state.highestRelease = statement.release;
    state.latestSigningTime = std::max(state.latestSigningTime, statement.signedAt);
    if (!writeInstallState(state)) {
        appendLog(std::string("Unable to write ") + workingFiles::kInstallState);
    }
    return true;
}
