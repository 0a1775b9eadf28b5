// The update pass:
//
//   update.dat (and in a keyed build update.release: signature, covered
//   hash, release number, expiry) ─► each line: name check, entry check
//     ─► the stale entries, fetched many at a time, verified as they
//        arrive and installed in batches ─► staging area tidied ─► dialog ends
#include "pass/update_worker.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/file_handle.h"
#include "base/file_open.h"
#include "base/number_text.h"
#include "format/chunk_index.h"
#include "format/entry_check.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "install/dropped_files.h"
#include "install/install_record.h"
#include "install/install_state.h"
#include "install/staging_area.h"
#include "pass/disk_space.h"
#include "pass/site_url.h"
#include "pass/stale_entries.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "pass/writable_folder.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "settings/public_key.h"
#include "settings/release_clock.h"
#include "settings/remove_dropped.h"
#include "settings/transfer_limit.h"
#include "transfer/file_sink.h"
#include "transfer/file_url.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_percent.h"

namespace {

// Log lines quote at most this much of a manifest line.
constexpr std::size_t kQuotedLineLength = 200;
constexpr std::chrono::milliseconds kLoopWait{100};

struct PassSettings {
    std::string siteUrl;
    // Set when the manifest was verified: every file must match its SHA-256.
    bool requireHash = false;
    // The verified statement of a keyed build: what else it covers.
    ReleaseStatement release;
};

void showWholeFileProgress(const TransferEngine& engine, const std::string& name) {
    for (const TransferProgress& transfer : engine.progress()) {
        const int percent = transferPercent(static_cast<double>(transfer.expected),
                                            static_cast<double>(transfer.received));
        setProgressPercent(percent);
        setStatusText("Updating " + name + " - " + decimalText(percent) + "%");
    }
}

// Fetches url whole into the file path, retrying transient failures; a
// failure that stays is logged (a 404 only unless missingIsNormal). The
// status line names the file. True when the whole file arrived.
bool fetchWholeFile(TransferEngine& engine, const std::string& url, const std::string& path,
                    bool missingIsNormal = false) {
    FileSink sink(path);
    if (!sink.open()) {
        showMessage(cannotWriteMessage(path), kUpdatingErrorCaption);
        return false;
    }
    TransferClock::time_point notBefore{};
    for (int failed = 0;;) {
        engine.add(TransferRequest{0, url, 0, &sink}, notBefore);
        std::vector<TransferResult> results;
        while (results.empty()) {
            results = engine.run(kLoopWait);
            showWholeFileProgress(engine, path);
        }
        TransferResult& result = results.front();
        if (result.succeeded && !sink.close()) {
            result.succeeded = false;
            result.errorText = "the downloaded file could not be written";
        }
        if (result.succeeded) {
            return true;
        }
        const RetryDecision decision = decideRetry(result, ++failed);
        if (!decision.retry) {
            if (!missingIsNormal || result.httpStatus != 404) {
                logTransferFailure(url, result);
            }
            return false;
        }
        logTransferRetry(url, result);
        notBefore = TransferClock::now() + decision.pause;
    }
}

// Fetches update.release and accepts the fetched update.dat only when the
// statement is signed by a built-in key, covers those exact bytes, is not
// older than the highest release verified here, and has not expired. The
// clock is never taken to be earlier than the latest signing time seen, so
// a clock set back does not revive an expired statement, and one running
// behind the signing time refuses nothing. An accepted release is recorded
// in state (and written) before anything is installed.
bool acceptSignedRelease(TransferEngine& engine, const std::string& siteUrl, InstallState& state,
                         ReleaseStatement& statement) {
    std::remove(kFetchedReleaseStatement);
    fetchWholeFile(engine, siteUrl + kReleaseStatementName, kFetchedReleaseStatement);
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

// The stale entries of the manifest, in its order. A name listed again is
// checked again only once its earlier entries are done, as if one line
// were handled after the other.
class StaleList {
public:
    explicit StaleList(const PassSettings& pass) : pass_(pass) {}

    void consider(const std::string& line) {
        ManifestFields fields = splitFields(line);
        listed_.names.insert(fields[0]);
        if (fields.size() < 4) {
            appendLog("Invalid manifest line: " + line.substr(0, kQuotedLineLength));
            return;
        }
        const std::string& name = fields[0];
        if (!isSafeFileName(name)) {
            appendLog("Invalid file name:  Error updating " + name);
            return;
        }
        if (pass_.requireHash && (fields.size() < 5 || !isSha256Field(fields[4]))) {
            appendLog("Missing file hash:  Error updating " + name);
            return;
        }
        ++listed_.entries;
        const bool listedBefore = !seen_.insert(name).second;
        if (!listedBefore && isEntryCurrent(fields)) {
            anyCurrent_ = true;
            return;
        }
        StaleEntry entry;
        entry.url = buildFileUrl(pass_.siteUrl, name);
        entry.listedPacked = static_cast<std::uint32_t>(readNumberField(fields[1]));
        entry.listedUnpacked = static_cast<std::uint32_t>(readNumberField(fields[2]));
        entry.listedCrc = readCrcField(fields[3]);
        entry.checkWhenStarted = listedBefore;
        entry.fields = std::move(fields);
        entries_.push_back(std::move(entry));
    }

    std::vector<StaleEntry> take() { return std::move(entries_); }
    ListedNames& listed() { return listed_; }
    bool anyCurrent() const { return anyCurrent_; }

private:
    const PassSettings& pass_;
    ListedNames listed_;
    bool anyCurrent_ = false;
    std::vector<StaleEntry> entries_;
    std::set<std::string> seen_;
};

// Chunks help a stale file of some size when something installed may hold
// them: its own old copy, a current file or one the release renamed. A pass
// with nothing stale (the no-op pass) or nothing installed (a fresh install)
// never asks for the index.
bool mayFetchByChunks(const std::vector<StaleEntry>& stale, bool anyInstalled) {
    for (const StaleEntry& entry : stale) {
        if (entry.checkWhenStarted || (entry.listedUnpacked < chunking::kAverageChunk &&
                                       entry.listedPacked < chunking::kAverageChunk)) {
            continue;
        }
        if (anyInstalled || FileHandle(openFile(entry.name(), "rb"))) {
            return true;
        }
    }
    return false;
}

// Files the updater installed that the manifest no longer lists: a file
// renamed in the release still holds its chunks under the old name until
// the end of the pass.
std::vector<std::string> renamedAwayCandidates(const InstallState& state, const ListedNames& listed) {
    std::vector<std::string> names;
    for (const auto& [name, installed] : state.files) {
        if (installed.length >= chunking::kMinChunk && listed.names.count(name) == 0 && isSafeFileName(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// Fetches and reads update.idx into index; false (and every file fetched
// whole) when there is none, or it cannot be used, which is logged once.
bool readChunkIndexOfSite(TransferEngine& engine, const PassSettings& pass, ChunkIndex& index) {
    std::remove(workingFiles::kChunkIndex);
    if (!fetchWholeFile(engine, pass.siteUrl + chunkIndex::kIndexName, workingFiles::kChunkIndex,
                        true)) {
        return false;  // most often no index at all: nothing to tell
    }
    // A keyed build uses only the index its verified statement vouches for.
    const bool covered =
        !pass.requireHash || coversFile(pass.release, chunkIndex::kIndexName, workingFiles::kChunkIndex);
    if (!covered) {
        appendLog("Chunk index not covered by the signature, files fetched whole");
        return false;
    }
    std::string error;
    if (!readChunkIndex(workingFiles::kChunkIndex, ChunkIndexLimits{}, index, error)) {
        appendLog("Chunk index unusable, files fetched whole: " + error);
        return false;
    }
    return true;
}

// Reads the manifest; false when it could not be read at all.
bool readStaleEntries(const PassSettings& pass, std::vector<StaleEntry>& stale,
                      ListedNames& listed, bool& anyCurrent) {
    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        appendLog("Unable to open update.dat");
        return false;
    }
    StaleList list(pass);
    std::string line;
    for (;;) {
        const ManifestReader::Result result = updatedat.readLine(line);
        if (result == ManifestReader::Result::End) {
            break;
        }
        if (result == ManifestReader::Result::ReadError) {
            // The lines read so far are whole: they are still acted on.
            appendLog("Unable to read update.dat");
            list.listed().readWhole = false;
            break;
        }
        if (result == ManifestReader::Result::LineTooLong) {
            appendLog("Manifest line too long, skipped: " + line.substr(0, kQuotedLineLength));
            list.listed().readWhole = false;  // its name is not known
            continue;
        }
        if (!line.empty()) {
            list.consider(line);
        }
    }
    stale = list.take();
    listed = std::move(list.listed());
    anyCurrent = list.anyCurrent();
    return true;
}

void runUpdatePass() {
    PassSettings pass;
    pass.siteUrl = configuredSiteUrl();

    // Left behind by earlier versions, which worked beside the game files.
    std::remove(workingFiles::kInflateTarget);
    std::remove(workingFiles::kStaging);
    // The updater a previous pass replaced; still locked while it runs.
    std::remove(workingFiles::kSelfAside);
    StagingArea staging;
    if (!prepareWritableStaging(staging)) {
        return;
    }
    InstallState state = readInstallState();

    TransferLimits limits;
    limits.maxInFlight = builtInMaxTransfers();
    TransferEngine engine(limits);

    std::remove(workingFiles::kManifest);
    const bool manifestArrived =
        fetchWholeFile(engine, pass.siteUrl + workingFiles::kManifest, workingFiles::kManifest);

    if (manifestSignatureRequired()) {
        if (!acceptSignedRelease(engine, pass.siteUrl, state, pass.release)) {
            return;
        }
        pass.requireHash = true;
    }

    std::vector<StaleEntry> stale;
    ListedNames listed;
    bool anyCurrent = false;
    if (!readStaleEntries(pass, stale, listed, anyCurrent) || !stagingFits(stale, staging)) {
        return;
    }
    listed.readWhole = listed.readWhole && manifestArrived;
    InstallRecord record(state);
    StaleEntrySettings entryPass;
    entryPass.maxInFlight = limits.maxInFlight;
    entryPass.requireHash = pass.requireHash;
    entryPass.listener = &record;
    ChunkIndex index;
    std::vector<std::string> renamedAway = renamedAwayCandidates(state, listed);
    if (mayFetchByChunks(stale, anyCurrent || !renamedAway.empty()) &&
        readChunkIndexOfSite(engine, pass, index)) {
        entryPass.chunkIndex = &index;
        entryPass.siteUrl = pass.siteUrl;
        entryPass.extraChunkSources = std::move(renamedAway);
    }
    updateStaleEntries(engine, stale, staging, entryPass);
    settleDroppedFiles(record, listed, builtInRemovesDropped());
    staging.removeUnneeded();
}

}  // namespace

void updateWorker() {
    try {
        runUpdatePass();
    } catch (...) {
        appendLog("Error updating");
    }
    endProgressDialog();
}
