// Stale entries in, each started whole, by chunks or by delta; every
// result to its kind of transfer, every verified file to the install
// batch, the progress shown. See stale_entries.h.
#include "pass/stale_entries.h"

#include <deque>
#include <optional>

#include "format/entry_check.h"
#include "install/install_batch.h"
#include "pass/chunked_entries.h"
#include "pass/delta_entries.h"
#include "pass/pass_progress.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "pass/whole_file_transfers.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"

namespace {

constexpr std::chrono::milliseconds kLoopWait{100};

// What the user hears of files the batch could not put in place.
void reportInstallFailures(const std::vector<InstallOutcome>& outcomes) {
    for (const InstallOutcome& outcome : outcomes) {
        switch (outcome.result) {
        case ReplaceResult::Replaced:
            break;
        case ReplaceResult::InUse:
            showMessage(cannotWriteMessage(outcome.name), kUpdatingErrorCaption);
            break;
        case ReplaceResult::Failed:
            appendLog("Unable to replace the file:  Error updating " + outcome.name);
            break;
        }
    }
}

// The pass over the stale entries: which entry starts when, where each
// ended one goes, and the progress of them all.
class StaleEntryRun {
public:
    // The ways are chosen in order: the chunk plans first, then the deltas
    // weighed against them; the bar's total comes from both.
    StaleEntryRun(TransferEngine& engine, RequestIds& ids, const std::vector<StaleEntry>& entries,
                  StagingArea& staging, const StaleEntrySettings& pass, EarlyStart* early)
        : engine_(engine),
          ids_(ids),
          entries_(entries),
          staging_(staging),
          pass_(pass),
          chunked_(engine, ids, staging, entries, pass),
          deltas_(engine, ids, staging, entries, pass, chunked_),
          ownWhole_(engine, ids, staging, pass),
          whole_(early != nullptr ? *early->transfers : ownWhole_),
          progress_(totalToFetch(entries, chunked_, deltas_), static_cast<int>(entries.size())),
          batch_(pass.listener) {
        // A delta goes first: the chunks of the entries it took wait.
        for (const std::size_t entry : deltas_.taken()) {
            chunked_.park(entry);
        }
        if (early != nullptr) {
            next_ = early->started;
            early_ = early;
        }
    }

    void run() {
        takeHeadStart();
        while (next_ < entries_.size() || !whole_.empty() || !wholeAfterAll_.empty() ||
               !chunked_.idle() || !deltas_.idle()) {
            takeDeltaOutcomes();
            takeChunkedOutcomes();
            const bool started = admit();
            const auto wait =
                chunked_.hasWork() || deltas_.hasWork() ? std::chrono::milliseconds(0) : kLoopWait;
            const std::vector<TransferResult> results = engine_.run(wait);
            if (engine_.serverUnavailable()) {
                leaveUnfinished();
                break;
            }
            for (const TransferResult& result : results) {
                take(result);
            }
            progress_.show(inFlight(), started);
            if (batch_.due(std::chrono::steady_clock::now())) {
                installWaiting();
            }
        }
        installWaiting();
        chunked_.keepUnfinished(staging_);
        deltas_.keepUnfinished(staging_);
    }

private:
    // What ended while the checks went on is handled as if it had ended now.
    void takeHeadStart() {
        if (early_ == nullptr) {
            return;
        }
        for (EndedEntry& ended : early_->ended) {
            settle(std::move(ended));
        }
        for (const TransferResult& result : early_->results) {
            take(result);
        }
        early_->ended.clear();
        early_->results.clear();
    }

    // A result goes to the kind of transfer whose request it ends.
    void take(const TransferResult& result) {
        const std::optional<RequestKind> kind = ids_.kindOf(result.id);
        if (!kind) {
            return;  // a request already forgotten
        }
        switch (*kind) {
        case RequestKind::WholeFile:
            settle(whole_.handle(result));
            break;
        case RequestKind::ChunkRange:
            chunked_.handle(result);
            break;
        case RequestKind::DeltaRange:
            deltas_.handle(result);
            break;
        case RequestKind::SmallFile:
            break;  // its fetch waits for its own result
        }
    }

    // The server is gone: nothing more is asked of it, and every file still
    // without a verdict stays as it is, the bytes its transfer staged kept
    // for the next run; told in one line.
    void leaveUnfinished() {
        engine_.abandonAll();
        std::size_t notUpdated =
            whole_.leaveAll() + wholeAfterAll_.size() + chunked_.unfinished() + deltas_.unfinished();
        for (std::size_t at = next_; at < entries_.size(); ++at) {
            notUpdated += chunked_.takes(at) || deltas_.takes(at) ? 0 : 1;
        }
        wholeAfterAll_.clear();
        next_ = entries_.size();
        if (!pass_.mirrorTakesOver) {
            logServerUnavailable(notUpdated);
        }
    }

    // The bar counts what is to be fetched: a delta, a chunked file's
    // missing chunks.
    static std::uint64_t totalToFetch(const std::vector<StaleEntry>& entries,
                                      const ChunkedEntries& chunked, const DeltaEntries& deltas) {
        std::uint64_t total = 0;
        for (std::size_t at = 0; at < entries.size(); ++at) {
            total += deltas.takes(at)    ? deltas.bytesToFetch(at)
                     : chunked.takes(at) ? chunked.bytesToFetch(at)
                                         : entries[at].packedSize;
        }
        return total;
    }

    // A rebuilt file no longer needs its parked chunk plan; a delta not
    // used hands its entry to the chunks, or else to the whole file.
    void takeDeltaOutcomes() {
        for (DeltaOutcome& outcome : deltas_.advance()) {
            switch (outcome.kind) {
            case DeltaOutcome::Kind::Arrived:
                progress_.bytesArrived(outcome.plannedBytes);
                break;
            case DeltaOutcome::Kind::FileDone:
                progress_.fileDone(outcome.plannedBytes);
                break;
            case DeltaOutcome::Kind::Install:
                chunked_.drop(outcome.entry);
                if (!chunked_.holdInstall(outcome.file)) {
                    batch_.add(std::move(outcome.file));
                }
                break;
            case DeltaOutcome::Kind::FallBack:
                if (chunked_.unpark(outcome.entry)) {
                    progress_.redirect(outcome.plannedBytes, outcome.fetchedBytes,
                                       chunked_.bytesToFetch(outcome.entry));
                } else {
                    progress_.redirect(outcome.plannedBytes, outcome.fetchedBytes,
                                       entries_[outcome.entry].packedSize);
                    wholeAfterAll_.push_back(outcome.entry);
                }
                break;
            }
        }
    }

    void takeChunkedOutcomes() {
        for (ChunkedOutcome& outcome : chunked_.advance()) {
            switch (outcome.kind) {
            case ChunkedOutcome::Kind::FileDone:
                progress_.fileDone(outcome.plannedBytes);
                break;
            case ChunkedOutcome::Kind::Install:
                batch_.add(std::move(outcome.file));
                break;
            case ChunkedOutcome::Kind::FetchWhole:
                progress_.redirect(outcome.plannedBytes, outcome.fetchedBytes,
                                   entries_[outcome.entry].packedSize);
                wholeAfterAll_.push_back(outcome.entry);
                break;
            case ChunkedOutcome::Kind::MoreToFetch:
                progress_.redirect(0, 0, outcome.plannedBytes);
                break;
            }
        }
    }

    bool hasRoom() const { return whole_.size() < static_cast<std::size_t>(pass_.maxInFlight); }

    // Starts entries while there is room, those the chunks gave back
    // first; true when one started.
    bool admit() {
        bool started = false;
        while (hasRoom() && !wholeAfterAll_.empty()) {
            const std::size_t id = wholeAfterAll_.front();
            wholeAfterAll_.pop_front();
            settle(whole_.start(id, entries_[id]));
            started = true;
        }
        while (hasRoom() && next_ < entries_.size()) {
            if (chunked_.takes(next_) || deltas_.takes(next_)) {
                ++next_;
                continue;
            }
            const StaleEntry& entry = entries_[next_];
            if (entry.checkWhenStarted) {
                if (whole_.inFlightUnder(entry.name())) {
                    break;  // in order: nothing overtakes the repeated name
                }
                if (!stillStale(entry)) {
                    progress_.fileDone(entry.packedSize);
                    ++next_;
                    continue;
                }
            }
            const std::size_t at = next_++;
            settle(whole_.start(at, entries_[at]));
            started = true;
        }
        return started;
    }

    // Installs what came before a repeated name, then looks at it again.
    bool stillStale(const StaleEntry& entry) {
        installWaiting();
        return !isEntryCurrent(entry.fields);
    }

    // A whole-file transfer ended: its file to the install batch (unless an
    // assembly still reads the installed copy), its bytes counted done.
    void settle(std::optional<EndedEntry> ended) {
        if (!ended) {
            return;
        }
        if (ended->verified && !chunked_.holdInstall(*ended->verified)) {
            batch_.add(std::move(*ended->verified));
        }
        progress_.fileDone(ended->packedSize);
    }

    // Packed bytes a failed flush kept stay staged for the next run.
    void installWaiting() {
        const std::vector<InstallOutcome> outcomes = batch_.install();
        for (const InstallOutcome& outcome : outcomes) {
            if (!outcome.keptFetchedPath.empty()) {
                staging_.keep(outcome.keptFetchedPath);
            }
        }
        reportInstallFailures(outcomes);
    }

    std::vector<FileInFlight> inFlight() const {
        std::vector<FileInFlight> files;
        whole_.addInFlight(files);
        chunked_.addInFlight(files);
        deltas_.addInFlight(files);
        return files;
    }

    TransferEngine& engine_;
    RequestIds& ids_;
    const std::vector<StaleEntry>& entries_;
    StagingArea& staging_;
    const StaleEntrySettings& pass_;
    ChunkedEntries chunked_;  // before deltas_ and progress_, which read its plans
    DeltaEntries deltas_;     // before progress_, which reads its choices
    WholeFileTransfers ownWhole_;
    WholeFileTransfers& whole_;  // ownWhole_, or the head start's
    EarlyStart* early_ = nullptr;
    PassProgress progress_;
    InstallBatch batch_;
    std::size_t next_ = 0;
    std::deque<std::size_t> wholeAfterAll_;  // chunked entries fetched whole after all
};

}  // namespace

void updateStaleEntries(TransferEngine& engine, RequestIds& ids, const std::vector<StaleEntry>& entries,
                        StagingArea& staging, const StaleEntrySettings& pass, EarlyStart* early) {
    StaleEntryRun(engine, ids, entries, staging, pass, early).run();
}
