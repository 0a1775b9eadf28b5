#include "pass/whole_file_transfers.h"

#include <cstdio>

#include "format/entry_verdict.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"
#include "transfer/retry_policy.h"

namespace {

EntryBytes checkedBytes(const EntryResult& bytes, bool hashed) {
    EntryBytes checked;
    checked.packedLength = bytes.packedBytes;
    checked.length = bytes.unpackedBytes;
    checked.crc = bytes.crc;
    if (hashed) {
        checked.sha256 = bytes.sha256;
    }
    checked.overLimit = bytes.overLimit;
    checked.writeFailed = bytes.writeFailed;
    return checked;
}

// Bytes the checks refused are told by the checks; a file that could not
// be written, or a network fault, as a transfer.
void logTransferFault(const std::string& url, const TransferResult* result,
                      const EntryResult& bytes) {
    if (result == nullptr || result->succeeded || (result->refusedBySink && !bytes.writeFailed)) {
        return;
    }
    TransferResult told = *result;
    if (bytes.writeFailed) {
        told.errorText = "the downloaded file could not be written";
    }
    logTransferFailure(url, told);
}

}  // namespace

WholeFileTransfers::WholeFileTransfers(TransferEngine& engine, StagingArea& staging,
                                       const StaleEntrySettings& pass)
    : engine_(engine), staging_(staging), pass_(pass) {}

bool WholeFileTransfers::inFlightUnder(const std::string& name) const {
    for (const auto& [id, job] : jobs_) {
        if (job.entry->name() == name) {
            return true;
        }
    }
    return false;
}

std::optional<EndedEntry> WholeFileTransfers::start(std::uint64_t id, const StaleEntry& entry) {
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
        return ended(id, job, nullptr);
    }
    job.resumedFromStaging = resumeFrom > 0;
    if (job.sink->streamEnded()) {
        return ended(id, job, nullptr);  // a cut-off run had fetched every byte already
    }
    engine_.add(TransferRequest{id, entry.url, resumeFrom, job.sink.get()});
    return std::nullopt;
}

std::optional<EndedEntry> WholeFileTransfers::handle(const TransferResult& result) {
    auto it = jobs_.find(result.id);
    if (it == jobs_.end()) {
        return std::nullopt;
    }
    Job& job = it->second;
    if (!result.succeeded && retry(result.id, job, result)) {
        return std::nullopt;
    }
    return ended(result.id, job, &result);
}

// Tries a failed transfer again where that may help; true when it will.
bool WholeFileTransfers::retry(std::uint64_t id, Job& job, const TransferResult& result) {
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

// A transfer that ended (result null: none was needed or possible).
std::optional<EndedEntry> WholeFileTransfers::ended(std::uint64_t id, Job& job,
                                                    const TransferResult* result) {
    const bool transferred = result == nullptr || result->succeeded;
    const EntryResult bytes = job.sink->finish();
    if (bytes.writeFailed) {
        job.sink->discard();  // a full disk: room for the log entries first
    }
    logTransferFault(job.entry->url, result, bytes);
    if (transferred && resumeFailed(job, bytes) && fetchAgainFromStart(id, job)) {
        return std::nullopt;
    }
    return settle(id, job, bytes, transferred);
}

// The bytes a cut-off run left did not give the file.
bool WholeFileTransfers::resumeFailed(const Job& job, const EntryResult& bytes) const {
    return job.resumedFromStaging &&
           (bytes.corrupt || !checkEntryBytes(checkedBytes(bytes, pass_.requireHash),
                                              job.entry->fields).matches);
}

// Once more from nothing, quietly; false when the new file cannot be made.
bool WholeFileTransfers::fetchAgainFromStart(std::uint64_t id, Job& job) {
    job.sink->discard();
    job.resumedFromStaging = false;
    std::uint64_t resumeFrom = 0;
    if (!job.sink->open(resumeFrom)) {
        return false;
    }
    engine_.add(TransferRequest{id, job.entry->url, 0, job.sink.get()});
    return true;
}

// The checks, in the order the log has always given them, and what stays.
EndedEntry WholeFileTransfers::settle(std::uint64_t id, Job& job, const EntryResult& bytes,
                                      bool transferred) {
    const StaleEntry& entry = *job.entry;
    const EntryVerdict verdict =
        checkEntryBytes(checkedBytes(bytes, pass_.requireHash), entry.fields);
    for (const std::string& line : verdict.logLines) {
        appendLog(line);
    }
    EndedEntry ended{entry.listedPacked, std::nullopt};
    if (verdict.matches) {
        ended.verified = VerifiedFile{job.files.outputPath, entry.name(), bytes.unpackedBytes,
                                      job.files.packedPath, bytes.crc};
    } else {
        keepOrDrop(job, bytes, transferred);
    }
    jobs_.erase(id);
    return ended;
}

// Bytes cut off by the network stay for the next run to resume from;
// anything the checks refused goes.
void WholeFileTransfers::keepOrDrop(Job& job, const EntryResult& bytes, bool transferred) {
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

void WholeFileTransfers::addInFlight(std::vector<FileInFlight>& files) const {
    for (const auto& [id, job] : jobs_) {
        files.push_back(FileInFlight{job.entry->name(), job.sink->packedBytes(),
                                     job.entry->listedPacked, job.startedAt});
    }
}
