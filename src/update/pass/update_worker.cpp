// The update pass, as its phases:
//
//   open staging ─► fetch update.dat ─► accept the release (a keyed build:
//   update.release, its signature, covered hash, release number, expiry)
//   ─► check the lines on a checking thread while the first stale entries
//   start (early_fetches.h) ─► load the chunk and delta indexes ─► run the
//   stale entries: fetched many at a time, verified as they arrive and
//   installed in batches ─► finish: dropped files, journal, kept chunk
//   lists, staging area tidied ─► dialog ends
//
// Its small files (update.dat, update.release, update.idx, update.delta)
// share the manifest's time budget (small_files.h). Every request on the
// one engine takes its id from the pass's RequestIds.
#include "pass/update_worker.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/working_files.h"
#include "install/dropped_files.h"
#include "install/install_record.h"
#include "install/install_state.h"
#include "install/self_aside.h"
#include "install/staging_area.h"
#include "pass/delta_entries.h"
#include "pass/disk_space.h"
#include "pass/early_fetches.h"
#include "pass/kept_chunk_lists.h"
#include "pass/manifest_lines.h"
#include "pass/pass_settings.h"
#include "pass/request_ids.h"
#include "pass/signed_release.h"
#include "pass/site_indexes.h"
#include "pass/site_url.h"
#include "pass/small_files.h"
#include "pass/stale_entries.h"
#include "pass/verified_files.h"
#include "pass/writable_folder.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "settings/public_key.h"
#include "settings/release_clock.h"
#include "settings/remove_dropped.h"
#include "settings/transfer_limit.h"
#include "transfer/server_health.h"
#include "transfer/transfer_engine.h"

namespace {

// Written by the entry point before the pass's thread starts.
UpdateOptions requestedOptions;

TransferLimits passTransferLimits() {
    TransferLimits limits;
    limits.maxInFlight = builtInMaxTransfers();
    limits.maxConnections = kMaxServerConnections;
    limits.maxBytesPerSecond = requestedOptions.maxBytesPerSecond;
    return limits;
}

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

// The chunk lists of this pass's index kept for the next, over those kept
// before; a failure only costs the next patch a read of its old copies.
void keepChunkLists(const ChunkIndex& kept, ChunkIndex used, const ListedNames& listed) {
    if (!writeKeptChunkLists(mergedChunkLists(kept, std::move(used), listed))) {
        appendLog(std::string("Unable to write ") + workingFiles::kKeptChunkLists);
    }
}

class UpdatePass {
public:
    UpdatePass() : engine_(passTransferLimits()), files_(engine_, ids_), record_(state_) {
        engine_.reportTo(health_);
    }

    void run() {
        if (!openStaging() || !fetchManifest() || !acceptRelease()) {
            return;
        }
        buildSettings();
        EarlyFetches early(engine_, ids_, staging_, settings_.entries, chunkIndexOfSite_);
        if (!checkLines(early)) {
            early.abandon();
            return;
        }
        loadIndexes(early.head());
        setAsideStartedEarly(early.head().started);
        updateStaleEntries(engine_, ids_, lines_.stale, staging_, settings_.entries, &early.head());
        finish();
    }

private:
    bool openStaging();
    bool fetchManifest();
    bool acceptRelease();
    void buildSettings();
    bool checkLines(EarlyFetches& early);
    void checkAllLines(CheckFeed& feed, std::size_t wanted);
    void loadIndexes(EarlyStart& head);
    void setAsideStartedEarly(std::size_t started);
    void finish();

    StagingArea staging_;
    InstallState state_;
    TransferEngine engine_;
    ServerHealth health_;
    RequestIds ids_;
    SmallFiles files_;
    InstallRecord record_;
    bool manifestArrived_ = false;
    PassSettings settings_;
    std::optional<VerifiedFiles> verified_;  // once the settings are built
    ChunkIndex chunkIndex_;                  // empty unless used
    SiteChunkIndex chunkIndexOfSite_{files_, settings_, chunkIndex_};
    ChunkIndex keptLists_;  // read only when chunks may be planned
    ChunkIndex startedWhole_;  // the chunk lists of the entries started early
    DeltaIndex deltas_;        // empty unless used
    std::vector<std::string> renamedAway_;
    CheckedLines lines_;
};

bool UpdatePass::openStaging() {
    // Left behind by earlier versions, which worked beside the game files.
    std::remove(workingFiles::kInflateTarget);
    std::remove(workingFiles::kStaging);
    // The updater a previous pass replaced: removed, or, run from there
    // after a replacement failed half way, put back under its name.
    tidySelfAside();
    if (!prepareWritableStaging(staging_)) {
        return false;
    }
    state_ = readInstallState();
    return true;
}

// False when there is nothing to act on: a manifest cut off at its cap is
// not one. One that did not arrive still lets the pass check what it had.
bool UpdatePass::fetchManifest() {
    settings_.entries.siteUrl = configuredSiteUrl();
    std::remove(workingFiles::kManifest);
    const WholeFetch manifest =
        files_.fetch(settings_.siteUrl() + workingFiles::kManifest, workingFiles::kManifest, kMaxManifestSize);
    manifestArrived_ = manifest == WholeFetch::Arrived;
    return manifest != WholeFetch::CutOff;
}

bool UpdatePass::acceptRelease() {
    if (!manifestSignatureRequired()) {
        return true;
    }
    if (!acceptSignedRelease(files_, settings_.siteUrl(), manifestArrived_, state_, settings_.release)) {
        return false;
    }
    settings_.entries.requireHash = true;
    return true;
}

// Every setting of the pass, in one place; the indexes it points at stay
// empty until loaded.
void UpdatePass::buildSettings() {
    VerifiedFilesSettings& checks = settings_.checks;
    checks.verifyAll = requestedOptions.verifyAll;
    checks.requireHash = settings_.requireHash();
    checks.now = releaseClockNow();
    verified_.emplace(checks, &record_);
    StaleEntrySettings& entries = settings_.entries;
    // As many entries in hand as the manifest's answer lets run at once: an
    // HTTP/1.1 server sees the pass of old, retries and back-offs included.
    entries.maxInFlight = static_cast<int>(engine_.inFlightLimit());
    entries.listener = &*verified_;
    entries.deltasMayBeListed = deltasMayBeListed(settings_);
    entries.chunkIndex = &chunkIndex_;
    entries.deltaIndex = &deltas_;
    entries.extraChunkSources = &renamedAway_;
    entries.keptChunkLists = &keptLists_;
    entries.staleCopies = &verified_->staleCopies();
}

// The lines checked on their own thread while the early fetches run; false
// when the pass stops here (no manifest to read, or too little room).
bool UpdatePass::checkLines(EarlyFetches& early) {
    CheckFeed feed;
    {
        // Nothing else touches verified until the checks end: what the early
        // fetches bring is installed in the run.
        const std::jthread checking(&UpdatePass::checkAllLines, this, std::ref(feed), early.wanted());
        early.runWhileChecking(feed);
    }
    if (!lines_.read || !stagingFits(lines_.stale, staging_)) {
        return false;
    }
    lines_.listed.complete = lines_.listed.complete && manifestArrived_;
    return true;
}

// The checking thread's work.
void UpdatePass::checkAllLines(CheckFeed& feed, std::size_t wanted) {
    lines_ = checkManifestLines(settings_, *verified_, feed, wanted);
}

// The chunk index (unless the early fetches asked for it), the chunk lists
// kept from earlier passes, the delta index: each only when it may be used.
void UpdatePass::loadIndexes(EarlyStart& head) {
    renamedAway_ = renamedAwayCandidates(state_, lines_.listed);
    if (!chunkIndexOfSite_.asked() && mayFetchByChunks(lines_.stale, lines_.anyCurrent || !renamedAway_.empty())) {
        chunkIndexOfSite_.ask(head.results);
    }
    if (chunkIndexOfSite_.used()) {
        keptLists_ = readKeptChunkLists();  // a no-op start never opens it
    } else {
        renamedAway_.clear();  // their chunks serve only a chunk plan
    }
    if (settings_.entries.deltasMayBeListed && std::any_of(lines_.stale.begin(), lines_.stale.end(), mayGoByDelta)) {
        readDeltaIndexOfSite(files_, settings_, deltas_, head.results);
    }
}

// An entry already on its way whole is planned neither by chunks nor by
// delta; its chunk list still goes to the next pass.
void UpdatePass::setAsideStartedEarly(std::size_t started) {
    for (std::size_t at = 0; at < started; ++at) {
        const std::string& name = lines_.stale[at].name();
        if (auto node = chunkIndex_.files.extract(name)) {
            startedWhole_.files.insert(std::move(node));
        }
        deltas_.files.erase(name);
    }
}

void UpdatePass::finish() {
    settleDroppedFiles(record_, lines_.listed, builtInRemovesDropped());
    verified_->finishPass(lines_.listed);
    if (chunkIndexOfSite_.used()) {
        chunkIndex_.files.merge(startedWhole_.files);
        keepChunkLists(keptLists_, std::move(chunkIndex_), lines_.listed);
    }
    staging_.removeUnneeded();
}

}  // namespace

void setUpdateOptions(const UpdateOptions& options) {
    requestedOptions = options;
}

void updateWorker() {
    try {
        UpdatePass().run();
    } catch (...) {
        appendLog("Error updating");
    }
    endProgressDialog();
}
