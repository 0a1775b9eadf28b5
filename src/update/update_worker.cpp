/*
 * Runs one update pass on a worker thread: fetch the manifest (and its signature when one is
 * required), then for each valid, stale line download the compressed file, inflate it to "temp",
 * check its sizes, CRC-32 and, after a verified manifest, SHA-256, and replace the installed file.
 * Every download goes through the shared state: the pass sets URL and target, starts the download
 * worker and waits for its done flag, so only one transfer runs at a time.
 */
#include "update/update_worker.h"

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "shell/dated_log.h"
#include "shell/platform_seam.h"
#include "transfer/download_worker.h"
#include "transfer/file_url.h"
#include "update/entry_check.h"
#include "update/file_name_check.h"
#include "update/file_checksum.h"
#include "update/manifest.h"
#include "update/manifest_signature.h"
#include "update/replace_file.h"
#include "update/site_url.h"
#include "update/update_state.h"
#include "update/working_files.h"

namespace {

// Log lines quote at most this much of a manifest line.
constexpr std::size_t kQuotedLineLength = 200;

struct PassSettings {
    std::string siteUrl;
    // Set when the manifest was verified: every file must match its SHA-256.
    bool requireHash = false;
};

// The classic locale keeps a grouping locale from adding separators, so 1234567 stays "1234567".
std::string decimalText(long long value) {
    std::ostringstream convert;
    convert.imbue(std::locale::classic());
    convert << value;
    return convert.str();
}

// Starts the download worker for the state's current URL and target and
// waits until it raises the flag. False when no thread could be started.
bool runTransfer(UpdateState& state) {
    // Cleared before the thread starts so a flag left set by the previous transfer cannot end the
    // wait at once.
    state.transferDone.store(false);
    if (!startThread(downloadWorker)) {
        return false;
    }
    // Blocks on the flag itself: it stays the only synchronisation, without
    // the cost of waking every millisecond.
    state.transferDone.wait(false);
    return true;
}

void logTransferFailure(const UpdateState& state) {
    const TransferOutcome& outcome = state.lastTransfer;
    // Nothing is logged for a success, nor when the outcome says the target never opened.
    if (outcome.succeeded || !outcome.targetOpened) {
        return;
    }
    appendLog("Transfer failed: " + state.currentUrl + " - " + outcome.errorText + " (HTTP " +
              decimalText(outcome.httpStatus) + ")");
}

void removeWorkingFiles() {
    std::remove(workingFiles::kStaging);
    std::remove(workingFiles::kInflateTarget);
}

// Fetches, checks and installs one stale entry. The installed file is only
// ever replaced by a fully verified "temp", in one rename.
void updateEntry(UpdateState& state, const ManifestFields& fields, const PassSettings& pass) {
    const std::string& name = state.currentFile;
    setStatusText("Updating " + name + " - 0%");
    state.currentUrl = buildFileUrl(pass.siteUrl, name);
    state.currentTarget = workingFiles::kStaging;
    if (!runTransfer(state)) {
        appendLog("Unable to start the download for " + name);
        return;
    }
    logTransferFailure(state);

    // Compared as text with the measured decimal length, so "-1" from a missing staging file never
    // matches; a mismatch is logged, but inflation still goes ahead.
    if (fields[1] != measureFileSize(workingFiles::kStaging)) {
        appendLog("Invalid Pre-Decompression Size:  Error updating " + name);
    }

    // Cleared first so a "temp" from an earlier entry cannot be measured as this one's.
    std::remove(workingFiles::kInflateTarget);
    state.engine.inflateFile(workingFiles::kStaging, workingFiles::kInflateTarget);
    std::remove(workingFiles::kStaging);

    if (fields[2] != measureFileSize(workingFiles::kInflateTarget)) {
        appendLog("Invalid Post-Decompression Size:  Error updating " + name);
    }

    const auto inflated = checksumFile(workingFiles::kInflateTarget);
    // The length keeps its low 32 bits, read as signed, before comparison with the parsed field: a
    // 4294967295-byte file compares as -1. A mismatch returns without another log line.
    const bool lengthMatches =
        inflated && static_cast<std::int32_t>(static_cast<std::uint32_t>(inflated->length)) ==
                        readNumberField(fields[2]);
    if (!lengthMatches) {
        return;
    }
    if (inflated->crc != readCrcField(fields[3])) {
        appendLog("Invalid Post-Decompression CRC:  Error updating " + name);
        return;
    }
    if (pass.requireHash && sha256File(workingFiles::kInflateTarget) != fields[4]) {
        appendLog("Invalid Post-Decompression Hash:  Error updating " + name);
        return;
    }

    // Only a fully checked "temp" gets here; a file in use is shown to the user, other failures
    // are logged, and the pass moves on either way.
    switch (replaceInstalledFile(workingFiles::kInflateTarget, name)) {
    case ReplaceResult::Replaced:
        break;
    case ReplaceResult::InUse:
        showMessage(cannotWriteMessage(name), kUpdatingErrorCaption);
        break;
    case ReplaceResult::Failed:
        appendLog("Unable to replace the file:  Error updating " + name);
        break;
    }
}

void handleLine(UpdateState& state, const PassSettings& pass) {
    // On entry currentFile holds the raw manifest line; it is then overwritten with the file name
    // that updateEntry and the log lines read.
    ManifestFields fields = splitFields(state.currentFile);
    if (fields.size() < 4) {
        appendLog("Invalid manifest line: " + state.currentFile.substr(0, kQuotedLineLength));
        return;
    }
    state.currentFile = fields[0];
    if (!isSafeFileName(state.currentFile)) {
        appendLog("Invalid file name:  Error updating " + state.currentFile);
        return;
    }
    // With a verified manifest, a line lacking a well-formed fifth (SHA-256) field is refused
    // before anything is fetched.
    if (pass.requireHash && (fields.size() < 5 || !isSha256Field(fields[4]))) {
        appendLog("Missing file hash:  Error updating " + state.currentFile);
        return;
    }
    if (isEntryCurrent(fields)) {
        return;
    }
    updateEntry(state, fields, pass);
    // Runs even when updateEntry returned early, so no staged or inflated bytes carry over to the
    // next line.
    removeWorkingFiles();
}

// Fetches update.dat.sig and checks it against the fetched manifest.
bool manifestIsSigned(UpdateState& state, const std::string& siteUrl) {
    std::remove(workingFiles::kManifestSignature);
    state.currentFile = workingFiles::kManifestSignature;
    state.currentUrl = siteUrl + workingFiles::kManifestSignature;
    state.currentTarget = workingFiles::kManifestSignature;
    if (!runTransfer(state)) {
        return false;
    }
    logTransferFailure(state);
    return isManifestSignatureValid(workingFiles::kManifest, workingFiles::kManifestSignature);
}

void runUpdatePass() {
    UpdateState& state = updateState();
    PassSettings pass;
    pass.siteUrl = configuredSiteUrl();
    const std::string& siteUrl = pass.siteUrl;

    // Left behind by a run that was cut off.
    removeWorkingFiles();

    // Removed first so a failed download cannot leave last run's manifest to be read; the failure
    // is only logged, and the open check below then ends the pass.
    std::remove(workingFiles::kManifest);
    state.currentFile = workingFiles::kManifest;
    state.currentUrl = siteUrl + workingFiles::kManifest;
    state.currentTarget = workingFiles::kManifest;
    if (!runTransfer(state)) {
        appendLog("Unable to start the download for update.dat");
    } else {
        logTransferFailure(state);
    }

    // Only once the signature checks out is every entry held to its SHA-256 field.
    if (manifestSignatureRequired()) {
        if (!manifestIsSigned(state, siteUrl)) {
            appendLog("Invalid manifest signature");
            return;
        }
        pass.requireHash = true;
    }

    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        appendLog("Unable to open update.dat");
        return;
    }
    for (;;) {
        // Each line lands in currentFile, which handleLine splits; blank lines are skipped.
        const ManifestReader::Result result = updatedat.readLine(state.currentFile);
        if (result == ManifestReader::Result::End) {
            break;
        }
        if (result == ManifestReader::Result::ReadError) {
            appendLog("Unable to read update.dat");
            break;
        }
        if (result == ManifestReader::Result::LineTooLong) {
            appendLog("Manifest line too long, skipped: " +
                      state.currentFile.substr(0, kQuotedLineLength));
            continue;
        }
        if (!state.currentFile.empty()) {
            handleLine(state, pass);
        }
    }
}

}  // namespace

std::string measureFileSize(const std::string& name) {
    std::ifstream tempfile(name, std::ios::in | std::ios::binary);
    if (!tempfile.is_open()) {
        return "-1";
    }
    tempfile.seekg(0, std::ios::end);
    const auto position = static_cast<long long>(tempfile.tellg());
    // Low 32 bits read as signed: a 3221225472-byte file gives "-1073741824".
    return decimalText(static_cast<std::int32_t>(static_cast<std::uint32_t>(position)));
}

void updateWorker() {
    // Any exception ends the pass with one log line; the progress dialog is ended either way.
    try {
        runUpdatePass();
    } catch (...) {
        appendLog("Error updating");
    }
    endProgressDialog();
}
