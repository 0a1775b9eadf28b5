// A stale entry in, its staged bytes and entry sink on a request out; a
// result in, a retry or a verdict (and a verified file) out. See
// whole_file_transfers.h.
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

WholeFileTransfers::WholeFileTransfers(TransferEngine& engine, RequestIds& ids, StagingArea& staging,
                                       const StaleEntrySettings& pass)
    : engine_(engine), ids_(ids), staging_(staging), pass_(pass) {}

bool WholeFileTransfers::inFlightUnder(const std::string& name) const {
    for (const auto& [at, job] : jobs_) {
        if (job.entry->name() == name) {
            return true;
        }
    }
    return false;
}

std::optional<EndedEntry> WholeFileTransfers::start(std::size_t at, const StaleEntry& entry) {
    Job& job = jobs_[at];
    job.entry = &entry;
    job.requestId = ids_.issue(RequestKind::WholeFile);
    entryOfRequest_.emplace(job.requestId, at);
    job.startedAt = TransferClock::now();
    job.files = staging_.filesFor(entry.name(), entry.packedSize, entry.listedCrc);
    EntryLimits limits;
    limits.packedSize = entry.packedSize;
    limits.unpackedSize = entry.unpackedSize;
    limits.wantSha256 = pass_.requireHash;
    job.sink = std::make_unique<EntrySink>(job.files, limits);
    std::uint64_t resumeFrom = 0;
    if (!job.sink->open(resumeFrom)) {
        showMessage(cannotWriteMessage(entry.name()), kUpdatingErrorCaption);
        return ended(at, job, nullptr);
    }
    job.resumedFromStaging = resumeFrom > 0;
    if (job.sink->streamEnded()) {
        return ended(at, job, nullptr);  // a cut-off run had fetched every byte already
    }
    engine_.add(TransferRequest{job.requestId, entry.url, resumeFrom, job.sink.get()});
    return std::nullopt;
}

std::optional<EndedEntry> WholeFileTransfers::handle(const TransferResult& result) {
    const auto found = entryOfRequest_.find(result.id);
    if (found == entryOfRequest_.end()) {
        return std::nullopt;
    }
    const std::size_t at = found->second;
    Job& job = jobs_.at(at);
    if (!result.succeeded && retry(job, result)) {
        return std::nullopt;
    }
    return ended(at, job, &result);
}

// Tries a failed transfer again where that may help; true when it will.
bool WholeFileTransfers::retry(Job& job, const TransferResult& result) {
    EntrySink& sink = *job.sink;
    if (sink.streamEnded() || sink.complete()) {
        return false;  // everything needed arrived; the checks decide
    }
    if (result.rangeRefused) {
        // The range was not answered as asked: start from the beginning.
        if (!retryAtOnce(job.failedAttempts) || !sink.begin(0)) {
            return false;
        }
        logTransferRetry(job.entry->url, result);
        engine_.add(TransferRequest{job.requestId, job.entry->url, 0, &sink});
        return true;
    }
    if (!queueRetry(engine_, TransferRequest{job.requestId, job.entry->url, sink.packedBytes(), &sink}, result,
                    job.failedAttempts)) {
        return false;
    }
    logTransferRetry(job.entry->url, result);
    return true;
}

// A transfer that ended (result null: none was needed or possible).
std::optional<EndedEntry> WholeFileTransfers::ended(std::size_t at, Job& job,
                                                    const TransferResult* result) {
    const bool transferred = result == nullptr || result->succeeded;
    const EntryResult bytes = job.sink->finish();
    if (bytes.writeFailed) {
        job.sink->discard();  // a full disk: room for the log entries first
    }
    logTransferFault(job.entry->url, result, bytes);
    if (transferred && resumeFailed(job, bytes) && fetchAgainFromStart(job)) {
        return std::nullopt;
    }
    return settle(at, job, bytes, transferred);
}

// The bytes a cut-off run left did not give the file.
bool WholeFileTransfers::resumeFailed(const Job& job, const EntryResult& bytes) const {
    return job.resumedFromStaging &&
           (bytes.corrupt || !checkEntryBytes(checkedBytes(bytes, pass_.requireHash),
                                              job.entry->fields).matches);
}

// Once more from nothing, quietly; false when the new file cannot be made.
bool WholeFileTransfers::fetchAgainFromStart(Job& job) {
    job.sink->discard();
    job.resumedFromStaging = false;
    std::uint64_t resumeFrom = 0;
    if (!job.sink->open(resumeFrom)) {
        return false;
    }
    engine_.add(TransferRequest{job.requestId, job.entry->url, 0, job.sink.get()});
    return true;
}

// The checks, in the order the log has always given them, and what stays.
EndedEntry WholeFileTransfers::settle(std::size_t at, Job& job, const EntryResult& bytes,
                                      bool transferred) {
    const StaleEntry& entry = *job.entry;
    const EntryVerdict verdict =
        checkEntryBytes(checkedBytes(bytes, pass_.requireHash), entry.fields);
    for (const std::string& line : verdict.logLines) {
        appendLog(line);
    }
    EndedEntry ended{entry.packedSize, std::nullopt};
    if (verdict.matches) {
        ended.verified = VerifiedFile{job.files.outputPath, entry.name(), bytes.unpackedBytes,
                                      job.files.packedPath, bytes.crc, pass_.requireHash ? bytes.sha256 : ""};
    } else {
        keepOrDrop(job, bytes, transferred);
    }
    forget(at, job);
    return ended;
}

void WholeFileTransfers::forget(std::size_t at, Job& job) {
    entryOfRequest_.erase(job.requestId);
    ids_.release(job.requestId);
    jobs_.erase(at);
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

std::size_t WholeFileTransfers::leaveAll() {
    const std::size_t left = jobs_.size();
    for (auto& [at, job] : jobs_) {
        keepOrDrop(job, job.sink->finish(), false);
        ids_.release(job.requestId);
    }
    jobs_.clear();
    entryOfRequest_.clear();
    return left;
}

void WholeFileTransfers::addInFlight(std::vector<FileInFlight>& files) const {
    for (const auto& [at, job] : jobs_) {
        files.push_back(FileInFlight{job.entry->name(), job.sink->packedBytes(),
                                     job.entry->packedSize, job.startedAt});
    }
}
