// The update pass:
//
//   update.dat (and in a keyed build update.release: signature, covered
//   hash, release number, expiry) ─► each line, on a checking thread: name
//   check, entry check ─► the stale entries, the first of them started
//   while the checks go on (early_fetches.h), fetched many at a time,
//   verified as they arrive and installed in batches ─► staging area
//   tidied ─► dialog ends
#include "pass/update_worker.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

#include "base/file_handle.h"
#include "base/file_open.h"
#include "base/log_text.h"
#include "base/number_text.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "install/dropped_files.h"
#include "install/install_record.h"
#include "install/install_state.h"
#include "install/self_aside.h"
#include "install/staging_area.h"
#include "pass/disk_space.h"
#include "pass/delta_entries.h"
#include "pass/early_fetches.h"
#include "pass/kept_chunk_lists.h"
#include "pass/site_url.h"
#include "pass/stale_entries.h"
#include "pass/transfer_log.h"
#include "pass/verified_files.h"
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
#include "transfer/server_health.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_percent.h"
#include "transfer/try_budget.h"

namespace {

// Written by the entry point before the pass's thread starts.
UpdateOptions requestedOptions;

constexpr std::chrono::milliseconds kLoopWait{100};
// Each try of update.dat, update.release or update.idx must connect, and
// its answer begin, within kManifestTry; a file is tried again only while
// that try still ends within kManifestBudget of its first. Three tries
// that each run out end at about 15 s, with room for scheduling delays.
constexpr std::chrono::seconds kManifestTry{4};
constexpr std::chrono::seconds kManifestBudget{16};
// The request id of a small file fetched whole, apart from the entries'
// (their index in the manifest) and the chunks' (from 2^63).
constexpr std::uint64_t kSiteFileRequest = std::uint64_t{1} << 62;

struct PassSettings {
    std::string siteUrl;
    // Set when the manifest was verified: every file must match its SHA-256.
    bool requireHash = false;
    // The verified statement of a keyed build: what else it covers.
    ReleaseStatement release;
};

void showWholeFileProgress(const TransferEngine& engine, const std::string& name) {
    for (const TransferProgress& transfer : engine.progress()) {
        if (transfer.expected < 0 && transfer.received == 0) {
            continue;  // still connecting, or waiting for the answer
        }
        const int percent = transferPercent(static_cast<double>(transfer.expected),
                                            static_cast<double>(transfer.received));
        setProgressPercent(percent);
        setStatusText("Updating " + name + " - " + decimalText(percent) + "%");
    }
}

enum class WholeFetch { Arrived, Failed, CutOff };

// Fetches url whole into the file path, at most cap bytes, retrying
// transient failures within the manifest budget; a failure that stays is
// logged (a 404 only unless missingIsNormal). The status line says it
// connects, then names the file. An answer longer than cap is cut off at
// once, logged with the cap, and what came of it removed. Results of other
// transfers still in flight go to others.
WholeFetch fetchWholeFile(TransferEngine& engine, const std::string& url, const std::string& path,
                          std::uint64_t cap, bool missingIsNormal = false,
                          std::vector<TransferResult>* others = nullptr) {
    FileSink sink(path, cap);
    if (!sink.open()) {
        showMessage(cannotWriteMessage(path), kUpdatingErrorCaption);
        return WholeFetch::Failed;
    }
    const TryBudget budget =
        TryBudget::startingAt(TransferClock::now(), kManifestBudget, kManifestTry);
    TransferClock::time_point notBefore{};
    for (int failed = 0;;) {
        TransferRequest request{kSiteFileRequest, url, 0, &sink};
        budget.applyTo(request);
        setStatusText(kConnectingStatus);
        request.decodeContent = true;  // small text files: a coded answer is decoded
        engine.add(std::move(request), notBefore);
        std::optional<TransferResult> ended;
        while (!ended) {
            for (TransferResult& other : engine.run(kLoopWait)) {
                if (other.id == kSiteFileRequest) {
                    ended = std::move(other);
                } else if (others != nullptr) {
                    others->push_back(std::move(other));
                }
            }
            showWholeFileProgress(engine, path);
        }
        TransferResult& result = *ended;
        if (result.succeeded && !sink.close()) {
            result.succeeded = false;
            result.errorText = "the downloaded file could not be written";
        }
        if (result.succeeded) {
            return WholeFetch::Arrived;
        }
        if (sink.overCap()) {
            result.errorText = "cut off at its cap of " + unsignedDecimalText(sink.cap()) + " bytes";
            logTransferFailure(url, result);
            sink.close();
            std::remove(path.c_str());
            return WholeFetch::CutOff;
        }
        const RetryDecision decision =
            budget.limit(decideRetry(result, ++failed), TransferClock::now());
        if (!decision.retry || engine.serverUnavailable()) {
            if (!missingIsNormal || result.httpStatus != 404) {
                logTransferFailure(url, result);
            }
            return WholeFetch::Failed;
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
// Without a manifest there is nothing to vouch for: the statement is not
// fetched.
bool acceptSignedRelease(TransferEngine& engine, const std::string& siteUrl, bool manifestArrived,
                         InstallState& state, ReleaseStatement& statement) {
    std::remove(kFetchedReleaseStatement);
    if (manifestArrived) {
        fetchWholeFile(engine, siteUrl + kReleaseStatementName, kFetchedReleaseStatement,
                       kMaxReleaseStatementSize);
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

// The stale entries of the manifest, in its order. A name listed again is
// checked again only once its earlier entries are done, as if one line
// were handled after the other.
class StaleList {
public:
    StaleList(const PassSettings& pass, VerifiedFiles& verified, CheckFeed& feed)
        : pass_(pass), verified_(verified), feed_(feed) {}

    // True when the line became a stale entry.
    bool consider(const std::string& line) {
        ManifestFields fields = splitFields(line);
        listed_.names.insert(fields[0]);
        if (fields.size() < 4) {
            appendLog("Invalid manifest line: " + loggedText(line, kQuotedTextBytes));
            return false;
        }
        const std::string& name = fields[0];
        if (!isSafeFileName(name)) {
            appendLog("Invalid file name:  Error updating " + loggedText(name));
            return false;
        }
        if (pass_.requireHash && (fields.size() < 5 || !isSha256Field(fields[4]))) {
            appendLog("Missing file hash:  Error updating " + name);
            return false;
        }
        ++listed_.entries;
        const bool listedBefore = !seen_.insert(name).second;
        if (!listedBefore && verified_.isCurrent(fields)) {
            anyCurrent_ = true;
            return false;
        }
        StaleEntry entry;
        entry.url = buildFileUrl(pass_.siteUrl, name);
        entry.listedPacked = static_cast<std::uint32_t>(readNumberField(fields[1]));
        entry.listedUnpacked = static_cast<std::uint32_t>(readNumberField(fields[2]));
        entry.listedCrc = readCrcField(fields[3]);
        entry.checkWhenStarted = listedBefore;
        entry.fields = std::move(fields);
        feed_.stale(entry);
        entries_.push_back(std::move(entry));
        return true;
    }

    std::vector<StaleEntry> take() { return std::move(entries_); }
    ListedNames& listed() { return listed_; }
    bool anyCurrent() const { return anyCurrent_; }

private:
    const PassSettings& pass_;
    VerifiedFiles& verified_;
    CheckFeed& feed_;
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
    return std::any_of(stale.begin(), stale.end(),
                       [&](const StaleEntry& entry) { return mayGoByChunks(entry, anyInstalled); });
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
bool readChunkIndexOfSite(TransferEngine& engine, const PassSettings& pass, ChunkIndex& index,
                          std::vector<TransferResult>& others) {
    std::remove(workingFiles::kChunkIndex);
    if (fetchWholeFile(engine, pass.siteUrl + chunkIndex::kIndexName, workingFiles::kChunkIndex,
                       ChunkIndexLimits{}.maxIndexBytes, true, &others) != WholeFetch::Arrived) {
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
        appendLog("Chunk index unusable, files fetched whole: " + loggedText(error, kQuotedTextBytes));
        return false;
    }
    return true;
}

// The chunk lists of this pass's index kept for the next, over those kept
// before; a failure only costs the next patch a read of its old copies.
void keepChunkLists(const ChunkIndex& kept, ChunkIndex used, const ListedNames& listed) {
    if (!writeKeptChunkLists(mergedChunkLists(kept, std::move(used), listed))) {
        appendLog(std::string("Unable to write ") + workingFiles::kKeptChunkLists);
    }
}

// The directory may list deltas: a keyed build takes only those its
// statement covers, so without that line it never asks.
bool deltasMayBeListed(const PassSettings& pass) {
    return !pass.requireHash || pass.release.covers.count(deltaIndex::kIndexName) != 0;
}

// Fetches and reads update.delta into index; false (no deltas) when there
// is none or it cannot be used, never an error.
bool readDeltaIndexOfSite(TransferEngine& engine, const PassSettings& pass, DeltaIndex& index,
                          std::vector<TransferResult>& others) {
    std::remove(workingFiles::kDeltaIndex);
    const WholeFetch fetched = fetchWholeFile(engine, pass.siteUrl + deltaIndex::kIndexName,
                                              workingFiles::kDeltaIndex, DeltaIndexLimits{}.maxIndexBytes, true,
                                              &others);
    bool used = false;
    std::string error;
    if (fetched != WholeFetch::Arrived) {
        // Most directories have none (a failure other than a 404 was logged
        // as it came); one a signed statement promises is missed.
        if (pass.requireHash) {
            appendLog("No delta index, files fetched by chunks or whole");
        }
    } else if (pass.requireHash && !coversFile(pass.release, deltaIndex::kIndexName, workingFiles::kDeltaIndex)) {
        appendLog("Delta index not covered by the signature, files fetched by chunks or whole");
    } else if (!readDeltaIndex(workingFiles::kDeltaIndex, DeltaIndexLimits{}, index, error)) {
        appendLog("Delta index unusable, files fetched by chunks or whole: " + loggedText(error, kQuotedTextBytes));
    } else {
        used = true;
    }
    std::remove(workingFiles::kDeltaIndex);
    return used;
}

// The most the manifest's lines could stage, every one taken as stale;
// UINT64_MAX when it cannot be read through.
std::uint64_t mostToStageOfManifest() {
    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        return UINT64_MAX;
    }
    std::uint64_t total = 0;
    std::string line;
    for (;;) {
        const ManifestReader::Result result = updatedat.readLine(line);
        if (result == ManifestReader::Result::End) {
            return total;
        }
        if (result == ManifestReader::Result::ReadError) {
            return UINT64_MAX;
        }
        if (result == ManifestReader::Result::Line && !line.empty()) {
            total += mostToStage(splitFields(line));
        }
    }
}

// Reads the manifest; false when it could not be read at all.
bool readStaleEntries(const PassSettings& pass, VerifiedFiles& verified, CheckFeed& feed,
                      std::vector<StaleEntry>& stale, ListedNames& listed, bool& anyCurrent) {
    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        appendLog("Unable to open update.dat");
        return false;
    }
    StaleList list(pass, verified, feed);
    std::string line;
    for (;;) {
        const ManifestReader::Result result = updatedat.readLine(line);
        if (result == ManifestReader::Result::End) {
            break;
        }
        if (result == ManifestReader::Result::ReadError) {
            // The lines read so far are whole: they are still acted on.
            appendLog("Unable to read update.dat");
            list.listed().complete = false;
            break;
        }
        if (result == ManifestReader::Result::LineTooLong) {
            appendLog("Manifest line too long, skipped: " + loggedText(line, kQuotedTextBytes));
            list.listed().complete = false;  // its name is not known
            continue;
        }
        if (!line.empty()) {
            const bool stale = list.consider(line);
            feed.checked(stale ? 0 : mostToStage(splitFields(line)), list.anyCurrent());
        }
    }
    stale = list.take();
    listed = std::move(list.listed());
    anyCurrent = list.anyCurrent();
    return true;
}

// The checking thread: every line checked, the feed finished whatever
// happens. False when the manifest could not be read at all.
bool checkManifestLines(const PassSettings& pass, VerifiedFiles& verified, CheckFeed& feed,
                        std::size_t wanted, std::vector<StaleEntry>& stale, ListedNames& listed,
                        bool& anyCurrent) {
    bool read = false;
    try {
        feed.begin(mostToStageOfManifest(), wanted);
        read = readStaleEntries(pass, verified, feed, stale, listed, anyCurrent);
    } catch (...) {
        appendLog("Error updating");
    }
    feed.finish();
    return read;
}

void runUpdatePass() {
    PassSettings pass;
    pass.siteUrl = configuredSiteUrl();

    // Left behind by earlier versions, which worked beside the game files.
    std::remove(workingFiles::kInflateTarget);
    std::remove(workingFiles::kStaging);
    // The updater a previous pass replaced: removed, or, run from there
    // after a replacement failed half way, put back under its name.
    tidySelfAside();
    StagingArea staging;
    if (!prepareWritableStaging(staging)) {
        return;
    }
    InstallState state = readInstallState();

    TransferLimits limits;
    limits.maxInFlight = builtInMaxTransfers();
    limits.maxConnections = kMaxServerConnections;
    TransferEngine engine(limits);
    ServerHealth health;
    engine.reportTo(health);

    std::remove(workingFiles::kManifest);
    const WholeFetch manifest = fetchWholeFile(engine, pass.siteUrl + workingFiles::kManifest,
                                               workingFiles::kManifest, kMaxManifestSize);
    if (manifest == WholeFetch::CutOff) {
        return;  // no lines to act on: a manifest that long is not one
    }
    const bool manifestArrived = manifest == WholeFetch::Arrived;

    if (manifestSignatureRequired()) {
        if (!acceptSignedRelease(engine, pass.siteUrl, manifestArrived, state, pass.release)) {
            return;
        }
        pass.requireHash = true;
    }

    std::vector<StaleEntry> stale;
    ListedNames listed;
    bool anyCurrent = false;
    InstallRecord record(state);
    VerifiedFilesSettings checks;
    checks.verifyAll = requestedOptions.verifyAll;
    checks.requireHash = pass.requireHash;
    checks.now = releaseClockNow();
    VerifiedFiles verified(checks, &record);
    StaleEntrySettings entryPass;
    // As many entries in hand as the manifest's answer lets run at once: an
    // HTTP/1.1 server sees the pass of old, retries and back-offs included.
    entryPass.maxInFlight = static_cast<int>(engine.inFlightLimit());
    entryPass.requireHash = pass.requireHash;
    entryPass.listener = &verified;
    entryPass.deltasMayBeListed = deltasMayBeListed(pass);
    ChunkIndex index;
    std::optional<bool> indexUsed;  // set once asked
    const auto askChunkIndex = [&](std::vector<TransferResult>& others) -> const ChunkIndex* {
        indexUsed = readChunkIndexOfSite(engine, pass, index, others);
        return *indexUsed ? &index : nullptr;
    };
    EarlyFetches early(engine, staging, entryPass, askChunkIndex);
    CheckFeed feed;
    bool manifestRead = false;
    {
        // Nothing else touches verified until the checks end: what the early
        // fetches bring is installed in the run.
        const std::jthread checking([&] {
            manifestRead = checkManifestLines(pass, verified, feed, early.wanted(), stale, listed, anyCurrent);
        });
        early.runWhileChecking(feed);
    }
    if (!manifestRead || !stagingFits(stale, staging)) {
        early.abandon();
        return;
    }
    listed.complete = listed.complete && manifestArrived;
    std::vector<std::string> renamedAway = renamedAwayCandidates(state, listed);
    if (!indexUsed && mayFetchByChunks(stale, anyCurrent || !renamedAway.empty())) {
        askChunkIndex(early.head().results);
    }
    // Read only when chunks may be planned: a no-op start never opens it.
    ChunkIndex keptLists;
    if (indexUsed.value_or(false)) {
        keptLists = readKeptChunkLists();
    }
    entryPass.keptChunkLists = &keptLists;
    entryPass.staleCopies = &verified.staleCopies();
    ChunkIndex startedWhole;
    if (indexUsed.value_or(false)) {
        // An entry already on its way whole is not planned again by chunks.
        for (std::size_t at = 0; at < early.head().started; ++at) {
            if (auto node = index.files.extract(stale[at].name())) {
                startedWhole.files.insert(std::move(node));
            }
        }
        entryPass.chunkIndex = &index;
        entryPass.siteUrl = pass.siteUrl;
        entryPass.extraChunkSources = std::move(renamedAway);
    }
    DeltaIndex deltas;
    if (entryPass.deltasMayBeListed && std::any_of(stale.begin(), stale.end(), mayGoByDelta) &&
        readDeltaIndexOfSite(engine, pass, deltas, early.head().results)) {
        for (std::size_t at = 0; at < early.head().started; ++at) {
            deltas.files.erase(stale[at].name());
        }
        entryPass.deltaIndex = &deltas;
        entryPass.siteUrl = pass.siteUrl;
    }
    updateStaleEntries(engine, stale, staging, entryPass, &early.head());
    settleDroppedFiles(record, listed, builtInRemovesDropped());
    verified.finishPass(listed);
    if (indexUsed.value_or(false)) {
        index.files.merge(startedWhole.files);
        keepChunkLists(keptLists, std::move(index), listed);
    }
    staging.removeUnneeded();
}

}  // namespace

void setUpdateOptions(const UpdateOptions& options) {
    requestedOptions = options;
}

void updateWorker() {
    try {
        runUpdatePass();
    } catch (...) {
        appendLog("Error updating");
    }
    endProgressDialog();
}
