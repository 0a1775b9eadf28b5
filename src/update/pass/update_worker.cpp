// The update pass, as its phases:
//
//   open staging ─► fetch update.dat from the first mirror that answers
//   (mirror_list.h; a keyed build meanwhile probes the others'
//   statements) ─► accept the release (a keyed build: update.release, its
//   signature, channel, covered hash, release number, expiry; the newest
//   release any mirror serves, mirror_release.h)
//   ─► check the lines on a checking thread while the first stale entries
//   start (early_fetches.h) ─► load the chunk and delta indexes ─► run the
//   stale entries: fetched many at a time, verified as they arrive and
//   installed in batches; a mirror found unavailable hands the entries
//   still stale to the next one serving the same release, what was staged
//   resumed ─► finish: dropped files, journal, kept chunk lists, staging
//   area tidied ─► dialog ends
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

#include "base/small_file.h"
#include "base/text.h"
#include "format/channel_name.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/mirror_file.h"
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
#include "pass/mirror_handover.h"
#include "pass/mirror_list.h"
#include "pass/mirror_probes.h"
#include "pass/mirror_release.h"
#include "pass/pass_settings.h"
#include "pass/request_ids.h"
#include "pass/signed_release.h"
#include "pass/site_indexes.h"
#include "pass/site_url.h"
#include "pass/small_files.h"
#include "pass/stale_entries.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "pass/verified_files.h"
#include "pass/writable_folder.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "settings/public_key.h"
#include "settings/release_clock.h"
#include "settings/remove_dropped.h"
#include "settings/transfer_limit.h"
#include "transfer/file_url.h"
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
    UpdatePass()
        : engine_(passTransferLimits()),
          files_(engine_, ids_),
          record_(state_),
          mirrors_(passSiteUrls(), channelFolder(requestedOptions.channel)),
          probes_(engine_, ids_) {
        engine_.reportTo(health_);
    }

    void run() {
        if (!requestedOptions.refusal.empty()) {
            appendLog(requestedOptions.refusal + ", nothing updated");
            showMessage(requestedOptions.refusal, kUpdatingErrorCaption);
            return;
        }
        nameTheChannel();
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
        updateFromMirrors(early.head());
        finish();
    }

private:
    void nameTheChannel();
    bool openStaging();
    bool fetchManifest();
    bool acceptRelease();
    void takeDirectoryMirrors();
    void buildSettings();
    bool checkLines(EarlyFetches& early);
    void checkAllLines(CheckFeed& feed, std::size_t wanted);
    void loadIndexes(EarlyStart& head);
    void setAsideStartedEarly(std::size_t started);
    void updateFromMirrors(EarlyStart& head);
    std::optional<std::size_t> nextMirrorInStep();
    std::vector<StaleEntry> stillStale(const std::vector<StaleEntry>& entries);
    void finish();

    StagingArea staging_;
    InstallState state_;
    TransferEngine engine_;
    ServerHealth health_;
    RequestIds ids_;
    SmallFiles files_;
    InstallRecord record_;
    PassSettings settings_;
    std::optional<VerifiedFiles> verified_;  // once the settings are built
    ChunkIndex chunkIndex_;                  // empty unless used
    SiteChunkIndex chunkIndexOfSite_{files_, settings_, chunkIndex_};
    ChunkIndex keptLists_;  // read only when chunks may be planned
    ChunkIndex startedWhole_;  // the chunk lists of the entries started early
    DeltaIndex deltas_;        // empty unless used
    std::vector<std::string> renamedAway_;
    CheckedLines lines_;
    MirrorList mirrors_;
    MirrorProbes probes_;  // a keyed pass's look at the other mirrors
    MirrorHandover handover_{nullptr};  // told of every batch before verified_
};

// A named channel is told in the log and on the status line.
void UpdatePass::nameTheChannel() {
    if (requestedOptions.channel.empty()) {
        return;
    }
    appendLog("Update channel " + requestedOptions.channel);
    files_.setConnectingStatus(std::string(kConnectingStatus) + " (channel " + requestedOptions.channel + ")");
}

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

// False when there is nothing to act on: only a manifest that arrived whole
// is one. What came of a failed, cut-off or short answer (already logged)
// is removed unread, so nothing is fetched or removed by it. The manifest
// comes from the first mirror that answers, all of them sharing the one
// time budget (small_files.h).
bool UpdatePass::fetchManifest() {
    std::remove(workingFiles::kManifest);
    if (manifestSignatureRequired() && mirrors_.size() > 1) {
        probes_.start(mirrors_);
    }
    const std::vector<std::size_t> usable = mirrors_.usable();
    if (usable.empty()) {
        appendLog("No acceptable update directory address");  // a build's own list refused
        return false;
    }
    std::vector<TransferResult> others;
    std::size_t answered = 0;
    const WholeFetch manifest = files_.fetchAny(mirrors_.urlsOf(workingFiles::kManifest, usable),
                                                workingFiles::kManifest, kMaxManifestSize, answered, false, &others);
    probes_.take(others);
    mirrors_.use(usable[answered]);
    settings_.entries.siteUrl = mirrors_.currentUrl();
    if (manifest != WholeFetch::Arrived) {
        std::remove(workingFiles::kManifest);
        return false;
    }
    return true;
}

// Keyed: the statement of the manifest's mirror, weighed against those
// the probes found; the newest release is taken, from a mirror serving it.
bool UpdatePass::acceptRelease() {
    if (!manifestSignatureRequired()) {
        return true;
    }
    const std::string& channel = requestedOptions.channel;
    std::optional<ReleaseStatement> own;
    ReleaseStatement fetched;
    std::vector<TransferResult> others;  // probes that end meanwhile
    if (fetchChannelStatement(files_, settings_.siteUrl(), channel, fetched, &others) &&
        coversFile(fetched, workingFiles::kManifest, workingFiles::kManifest)) {
        own = std::move(fetched);
    }
    probes_.take(others);
    probes_.finish(channel);
    if (!takeNewestRelease(mirrors_, probes_, files_, own, settings_.release)) {
        appendLog("Invalid manifest signature");
        return false;
    }
    if (!takeVerifiedRelease(settings_.release, state_)) {
        return false;
    }
    takeDirectoryMirrors();
    settings_.entries.siteUrl = mirrors_.currentUrl();
    settings_.entries.requireHash = true;
    return true;
}

// The mirror list the accepted statement covers: fetched, checked, kept
// for the next passes and added to this one's.
void UpdatePass::takeDirectoryMirrors() {
    if (settings_.release.covers.count(kMirrorListName) == 0) {
        return;
    }
    constexpr const char* kFetched = ".quorvel/update.mirrors";
    std::remove(kFetched);
    std::string text;
    const bool taken =
        files_.fetch(settings_.siteUrl() + kMirrorListName, kFetched, kMaxMirrorListSize) == WholeFetch::Arrived &&
        coversFile(settings_.release, kMirrorListName, kFetched) && readSmallFile(kFetched, kMaxMirrorListSize, text);
    std::remove(kFetched);
    if (!taken) {
        appendLog(std::string("Invalid ") + kMirrorListName + ", the mirrors kept before are used");
        return;
    }
    const std::vector<std::string> listed = acceptableSiteUrls(text);
    if (!keepDirectoryMirrors(listed)) {
        appendLog(std::string("Unable to write ") + workingFiles::kKeptMirrors);
    }
    for (const std::string& url : listed) {
        mirrors_.add(url);
    }
}

// Every setting of the pass, in one place; the indexes it points at stay
// empty until loaded.
void UpdatePass::buildSettings() {
    VerifiedFilesSettings& checks = settings_.checks;
    checks.verifyAll = requestedOptions.verifyAll;
    checks.requireHash = settings_.requireHash();
    checks.now = releaseClockNow();
    verified_.emplace(checks, &record_);
    handover_ = MirrorHandover(&*verified_);
    StaleEntrySettings& entries = settings_.entries;
    // As many entries in hand as the manifest's answer lets run at once: an
    // HTTP/1.1 server sees the pass of old, retries and back-offs included.
    entries.maxInFlight = static_cast<int>(engine_.inFlightLimit());
    entries.listener = &handover_;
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

// The stale entries from the current mirror; what it leaves (it became
// unavailable, or files did not verify or were missing) from the next
// mirror serving the same release, the bytes staged so far resumed.
void UpdatePass::updateFromMirrors(EarlyStart& head) {
    std::vector<StaleEntry> entries = std::move(lines_.stale);
    EarlyStart* early = &head;
    for (;;) {
        settings_.entries.mirrorTakesOver = mirrors_.nextAfter(mirrors_.current()).has_value();
        updateStaleEntries(engine_, ids_, entries, staging_, settings_.entries, early);
        early = nullptr;
        if (!settings_.entries.mirrorTakesOver) {
            return;
        }
        // Unavailable, or still failing when the files' own retries ran out.
        const bool unavailable = engine_.serverUnavailable();
        const bool stopped = unavailable || health_.failing();
        entries = handover_.neverVerified(stillStale(entries));
        if (entries.empty()) {
            return;
        }
        const std::string left = mirrors_.currentUrl();
        const std::optional<std::size_t> next = nextMirrorInStep();
        if (!next) {
            if (unavailable) {
                logServerUnavailable(entries.size());
            }
            return;
        }
        mirrors_.use(*next);
        settings_.entries.siteUrl = mirrors_.currentUrl();
        for (StaleEntry& entry : entries) {
            entry.url = buildFileUrl(settings_.siteUrl(), entry.name());
        }
        appendLog(stopped ? "Update mirror unavailable: " + left + ", going on from " + settings_.siteUrl()
                          : unsignedDecimalText(entries.size()) + (entries.size() == 1 ? " file" : " files") +
                                " not updated from " + left + ", asked of " + settings_.siteUrl());
    }
}

// The next mirror after the current one that serves the pass's release;
// each looked at is asked with a health of its own.
std::optional<std::size_t> UpdatePass::nextMirrorInStep() {
    const ReleaseStatement* statement = settings_.requireHash() ? &settings_.release : nullptr;
    for (std::optional<std::size_t> next = mirrors_.nextAfter(mirrors_.current()); next;
         next = mirrors_.nextAfter(*next)) {
        health_ = ServerHealth();
        if (servesSameRelease(mirrors_, *next, files_, probes_, statement, requestedOptions.channel)) {
            return next;
        }
    }
    return std::nullopt;
}

// The entries whose files are not current yet.
std::vector<StaleEntry> UpdatePass::stillStale(const std::vector<StaleEntry>& entries) {
    std::vector<StaleEntry> left;
    for (const StaleEntry& entry : entries) {
        if (!verified_->isCurrent(entry.fields)) {
            left.push_back(entry);
        }
    }
    return left;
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
    endRunLog();
    endProgressDialog();
}
