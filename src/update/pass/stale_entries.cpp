#include "pass/stale_entries.h"

#include <deque>
#include <map>
#include <memory>

#include "base/number_text.h"
#include "format/entry_check.h"
#include "install/install_batch.h"
#include "pass/chunked_entries.h"
#include "pass/entry_sink.h"
#include "pass/pass_progress.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "transfer/retry_policy.h"

namespace {

constexpr std::chrono::milliseconds kLoopWait{100};

struct Job {
    const StaleEntry* entry = nullptr;
    EntryFiles files;
    std::unique_ptr<EntrySink> sink;
    int failedAttempts = 0;
    // This attempt continues bytes a cut-off run left; if they do not
    // verify, the file is fetched once more from the start.
    bool resumedFromStaging = false;
    TransferClock::time_point startedAt;
};

std::string sizeText(std::uint64_t bytes) {
    // The manifest's view of a length: its low 32 bits, signed.
    return decimalText(static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes)));
}

class StaleEntryRun {
public:
    StaleEntryRun(TransferEngine& engine, const std::vector<StaleEntry>& entries,
                  StagingArea& staging, const StaleEntrySettings& pass)
        : engine_(engine),
          entries_(entries),
          staging_(staging),
          pass_(pass),
          chunked_(engine, staging, entries, pass),
          progress_(totalToFetch(entries, chunked_), static_cast<int>(entries.size())) {}

    void run() {
        while (next_ < entries_.size() || !jobs_.empty() || !wholeAfterAll_.empty() ||
               !chunked_.idle()) {
            takeChunkedOutcomes();
            const bool started = admit();
            const auto wait = chunked_.hasWork() ? std::chrono::milliseconds(0) : kLoopWait;
            for (const TransferResult& result : engine_.run(wait)) {
                if (!chunked_.handle(result)) {
                    handle(result);
                }
            }
            progress_.show(inFlight(), started);
            if (batch_.due(std::chrono::steady_clock::now())) {
                installBatch();
            }
        }
        installBatch();
        chunked_.keepUnfinished(staging_);
    }

private:
    // The bar counts what is to be fetched: a chunked file's missing chunks.
    static std::uint64_t totalToFetch(const std::vector<StaleEntry>& entries,
                                      const ChunkedEntries& chunked) {
        std::uint64_t total = 0;
        for (std::size_t at = 0; at < entries.size(); ++at) {
            total += chunked.takes(at) ? chunked.bytesToFetch(at) : entries[at].listedPacked;
        }
        return total;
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
                                   entries_[outcome.entry].listedPacked);
                wholeAfterAll_.push_back(outcome.entry);
                break;
            case ChunkedOutcome::Kind::MoreToFetch:
                progress_.redirect(0, 0, outcome.plannedBytes);
                break;
            }
        }
    }

    // Starts entries while there is room; true when one started.
    bool admit() {
        bool started = false;
        while (jobs_.size() < static_cast<std::size_t>(pass_.maxInFlight) &&
               !wholeAfterAll_.empty()) {
            const std::size_t id = wholeAfterAll_.front();
            wholeAfterAll_.pop_front();
            start(id, entries_[id]);
            started = true;
        }
        while (jobs_.size() < static_cast<std::size_t>(pass_.maxInFlight) &&
               next_ < entries_.size()) {
            if (chunked_.takes(next_)) {
                ++next_;
                continue;
            }
            const StaleEntry& entry = entries_[next_];
            if (entry.checkWhenStarted) {
                if (inFlightUnder(entry.name())) {
                    break;  // in order: nothing overtakes the repeated name
                }
                installBatch();
                if (isEntryCurrent(entry.fields)) {
                    progress_.fileDone(entry.listedPacked);
                    ++next_;
                    continue;
                }
            }
            const std::uint64_t id = next_;
            start(id, entries_[next_++]);
            started = true;
        }
        return started;
    }

    bool inFlightUnder(const std::string& name) const {
        for (const auto& [id, job] : jobs_) {
            if (job.entry->name() == name) {
                return true;
            }
        }
        return false;
    }

    void start(std::uint64_t id, const StaleEntry& entry) {
        Job& job = jobs_[id];
        job.entry = &entry;
        job.startedAt = TransferClock::now();
        job.files = staging_.filesFor(entry.name(), entry.listedPacked, entry.listedCrc);
        EntryLimits limits;
        limits.listedPacked = entry.listedPacked;
        limits.listedUnpacked = entry.listedUnpacked;
        limits.wantSha256 = pass_.requireHash;
        job.sink = std::make_unique<EntrySink>(job.files, limits);
        std::uint64_t resumeFrom = 0;
        if (!job.sink->open(resumeFrom)) {
            showMessage(cannotWriteMessage(entry.name()), kUpdatingErrorCaption);
            finish(id, job, nullptr);
            return;
        }
        job.resumedFromStaging = resumeFrom > 0;
        if (job.sink->streamEnded()) {
            // A cut-off run had fetched every byte already.
            finish(id, job, nullptr);
            return;
        }
        engine_.add(TransferRequest{id, entry.url, resumeFrom, job.sink.get()});
    }

    void handle(const TransferResult& result) {
        auto it = jobs_.find(result.id);
        if (it == jobs_.end()) {
            return;
        }
        Job& job = it->second;
        if (!result.succeeded && retry(result.id, job, result)) {
            return;
        }
        finish(result.id, job, &result);
    }

    // Tries a failed transfer again where that may help; true when it will.
    bool retry(std::uint64_t id, Job& job, const TransferResult& result) {
        EntrySink& sink = *job.sink;
        if (sink.streamEnded() || sink.complete()) {
            return false;  // everything needed arrived; the checks decide
        }
        if (result.rangeRefused) {
            // The range was not answered as asked: start from the beginning.
            if (++job.failedAttempts > retryPolicy::kMaxRetries || !sink.begin(0)) {
                return false;
            }
            logTransferRetry(job.entry->url, result);
            engine_.add(TransferRequest{id, job.entry->url, 0, &sink});
            return true;
        }
        const RetryDecision decision = decideRetry(result, ++job.failedAttempts);
        if (!decision.retry) {
            return false;
        }
        logTransferRetry(job.entry->url, result);
        engine_.add(TransferRequest{id, job.entry->url, sink.packedBytes(), &sink},
                    TransferClock::now() + decision.pause);
        return true;
    }

    // The checks of a transfer that ended (result null: none was needed or
    // possible), in the order the log has always given them.
    void finish(std::uint64_t id, Job& job, const TransferResult* result) {
        const StaleEntry& entry = *job.entry;
        const ManifestFields& fields = entry.fields;
        const std::string& name = entry.name();
        const bool transferred = result == nullptr || result->succeeded;
        const EntryResult bytes = job.sink->finish();
        // Bytes the checks refused are told by the checks below; a file
        // that could not be written, or a network fault, as a transfer.
        if (result != nullptr && !result->succeeded &&
            (!result->refusedBySink || bytes.writeFailed)) {
            TransferResult told = *result;
            if (bytes.writeFailed) {
                told.errorText = "the downloaded file could not be written";
            }
            logTransferFailure(entry.url, told);
        }

        if (transferred && job.resumedFromStaging && !verified(job, bytes)) {
            // The bytes a cut-off run left did not give the file: once more
            // from nothing, quietly.
            job.sink->discard();
            job.resumedFromStaging = false;
            std::uint64_t resumeFrom = 0;
            if (job.sink->open(resumeFrom)) {
                engine_.add(TransferRequest{id, entry.url, 0, job.sink.get()});
                return;
            }
        }

        if (fields[1] != sizeText(bytes.packedBytes)) {
            appendLog("Invalid Pre-Decompression Size:  Error updating " + name);
        }
        if (bytes.overLimit || fields[2] != sizeText(bytes.unpackedBytes)) {
            appendLog("Invalid Post-Decompression Size:  Error updating " + name);
        }
        // The texts above are told as written; what installs is the value.
        bool ok = !bytes.writeFailed && lengthMatches(entry, bytes);
        if (ok && bytes.crc != entry.listedCrc) {
            appendLog("Invalid Post-Decompression CRC:  Error updating " + name);
            ok = false;
        } else if (ok && pass_.requireHash && bytes.sha256 != fields[4]) {
            appendLog("Invalid Post-Decompression Hash:  Error updating " + name);
            ok = false;
        }

        if (ok) {
            VerifiedFile file{job.files.outputPath, name, bytes.unpackedBytes,
                              job.files.packedPath, bytes.crc};
            if (!chunked_.holdInstall(file)) {
                batch_.add(std::move(file));
            }
        } else {
            keepOrDrop(job, bytes, transferred);
        }
        progress_.fileDone(entry.listedPacked);
        jobs_.erase(id);
    }

    static bool lengthMatches(const StaleEntry& entry, const EntryResult& bytes) {
        return !bytes.overLimit &&
               static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes.unpackedBytes)) ==
                   readNumberField(entry.fields[2]);
    }

    bool verified(const Job& job, const EntryResult& bytes) const {
        const StaleEntry& entry = *job.entry;
        return !bytes.writeFailed && !bytes.corrupt && lengthMatches(entry, bytes) &&
               bytes.crc == entry.listedCrc &&
               (!pass_.requireHash || bytes.sha256 == entry.fields[4]);
    }

    // Bytes cut off by the network stay for the next run to resume from;
    // anything the checks refused goes.
    void keepOrDrop(Job& job, const EntryResult& bytes, bool transferred) {
        const bool resumable = !transferred && !bytes.corrupt && !bytes.overLimit &&
                               !bytes.writeFailed && !job.files.packedPath.empty() &&
                               bytes.packedBytes > 0;
        if (resumable) {
            std::remove(job.files.outputPath.c_str());
            staging_.keep(job.files.packedPath);
            return;
        }
        job.sink->discard();
    }

    void installBatch() {
        if (batch_.empty()) {
            return;
        }
        std::vector<InstalledEntry> waiting;
        for (const VerifiedFile& file : batch_.waiting()) {
            waiting.push_back(InstalledEntry{file.name, file.bytes, file.crc});
        }
        if (pass_.listener != nullptr) {
            pass_.listener->aboutToInstall(waiting);
        }
        std::vector<InstalledEntry> installed;
        const std::vector<InstallOutcome> outcomes = batch_.install();
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const InstallOutcome& outcome = outcomes[i];
            if (!outcome.keptPackedPath.empty()) {
                staging_.keep(outcome.keptPackedPath);
            }
            switch (outcome.result) {
            case ReplaceResult::Replaced:
                installed.push_back(waiting[i]);
                break;
            case ReplaceResult::InUse:
                showMessage(cannotWriteMessage(outcome.name), kUpdatingErrorCaption);
                break;
            case ReplaceResult::Failed:
                appendLog("Unable to replace the file:  Error updating " + outcome.name);
                break;
            }
        }
        if (pass_.listener != nullptr) {
            pass_.listener->installed(installed);
        }
    }

    std::vector<FileInFlight> inFlight() const {
        std::vector<FileInFlight> files;
        files.reserve(jobs_.size());
        for (const auto& [id, job] : jobs_) {
            files.push_back(FileInFlight{job.entry->name(), job.sink->packedBytes(),
                                         job.entry->listedPacked, job.startedAt});
        }
        chunked_.addInFlight(files);
        return files;
    }

    TransferEngine& engine_;
    const std::vector<StaleEntry>& entries_;
    StagingArea& staging_;
    const StaleEntrySettings& pass_;
    ChunkedEntries chunked_;  // before progress_: its plan sets the bar's total
    PassProgress progress_;
    InstallBatch batch_;
    std::map<std::uint64_t, Job> jobs_;
    std::size_t next_ = 0;
    std::deque<std::size_t> wholeAfterAll_;  // chunked entries fetched whole after all
};

}  // namespace

void updateStaleEntries(TransferEngine& engine, const std::vector<StaleEntry>& entries,
                        StagingArea& staging, const StaleEntrySettings& pass) {
    StaleEntryRun(engine, entries, staging, pass).run();
}
