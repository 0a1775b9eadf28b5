// Stale entries and the delta index in, the deltas chosen; their ranges
// staged, rebuilt and verified, or each refusal handed back. See
// delta_entries.h.
#include "pass/delta_entries.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "base/checksum.h"
#include "base/log_text.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "chunks/delta_entry.h"
#include "chunks/delta_sink.h"
#include "format/entry_verdict.h"
#include "format/manifest.h"
#include "pass/transfer_log.h"
#include "report/dated_log.h"
#include "transfer/file_url.h"
#include "transfer/retry_policy.h"

namespace {

// The delta index lists the version the manifest lists: same length (as
// update.dat spells it), CRC-32 and SHA-256.
bool listsThisVersion(const DeltaFile& file, const StaleEntry& entry) {
    return entry.fields.size() >= 5 && isSha256Field(entry.fields[4]) &&
           listedLengthText(file.target.size) == entry.fields[2] && file.target.crc == entry.listedCrc &&
           file.target.sha256 == entry.fields[4];
}

// The installed copy as a delta's base would name it, read once, and only
// when some delta's base has its length; empty otherwise.
std::optional<FileVersion> installedVersion(const std::string& name, const DeltaFile& file) {
    const FileHandle installed(openFile(name, "rb"));
    if (!installed) {
        return std::nullopt;
    }
    const std::int64_t length = openFileLength(installed.get());
    const bool anyOfThatLength = std::any_of(file.deltas.begin(), file.deltas.end(), [&](const IndexedDelta& delta) {
        return length >= 0 && delta.base.size == static_cast<std::uint64_t>(length);
    });
    if (!anyOfThatLength) {
        return FileVersion{static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)), 0, {}};
    }
    const std::optional<FileChecksum> checksum = checksumOpenFile(installed.get(), true);
    if (!checksum) {
        return std::nullopt;
    }
    return FileVersion{checksum->length, checksum->crc, checksum->sha256};
}

// What the entry check already read of the copy, when that settles the
// base comparison without reading it again: its SHA-256 (computed in a
// keyed pass), or a length and CRC-32 that no base has.
std::optional<FileVersion> versionFromCheck(const ReadCopies* copies, const std::string& name,
                                            const DeltaFile& file) {
    if (copies == nullptr) {
        return std::nullopt;
    }
    const auto read = copies->find(name);
    if (read == copies->end()) {
        return std::nullopt;
    }
    const FileChecksum& copy = read->second;
    const bool someBaseLikeIt = std::any_of(file.deltas.begin(), file.deltas.end(), [&](const IndexedDelta& delta) {
        return delta.base.size == copy.length && delta.base.crc == copy.crc;
    });
    if (someBaseLikeIt && copy.sha256.empty()) {
        return std::nullopt;
    }
    return FileVersion{copy.length, copy.crc, copy.sha256};
}

// Bytes already staged for a delta by an earlier run (none when more than
// the delta: that file starts over).
std::uint64_t stagedBytes(const std::string& path, std::uint64_t length) {
    const FileHandle staged(openFile(path, "rb"));
    const std::int64_t held = staged ? openFileLength(staged.get()) : -1;
    return held > 0 && static_cast<std::uint64_t>(held) <= length ? static_cast<std::uint64_t>(held) : 0;
}

std::string failureText(const TransferResult& result) {
    if (result.rangeRefused || (result.refusedBySink && result.bodyBytes == 0)) {
        return "the server answered its range with other bytes";
    }
    if (result.refusedBySink) {
        return "its bytes could not be staged";
    }
    return transferFailureText(result);
}

}  // namespace

bool mayGoByDelta(const StaleEntry& entry) {
    return !entry.checkWhenStarted && entry.fields.size() >= 5 &&
           static_cast<bool>(FileHandle(openFile(entry.name(), "rb")));
}

struct DeltaEntries::Job {
    const StaleEntry* entry = nullptr;
    std::size_t entryIndex = 0;
    IndexedDelta delta;
    std::uint64_t outputSize = 0;
    std::string url;        // of the delta file
    std::string deltaPath;  // its staged bytes
    EntryFiles files;
    std::string fallBackWay;  // "by chunks" or "whole"
    std::uint64_t planned = 0;     // delta bytes counted for it in the pass
    std::uint64_t stagedAtStart = 0;
    std::unique_ptr<DeltaSink> sink;
    std::uint64_t requestId = 0;  // once started
    int failedAttempts = 0;
    bool started = false;
    bool ended = false;
    TransferClock::time_point startedAt;

    // Delta bytes this run fetched (a whole answer starts the staged bytes over).
    std::uint64_t fetchedNow() const {
        const std::uint64_t staged = sink ? sink->staged() : 0;
        return std::min(staged >= stagedAtStart ? staged - stagedAtStart : staged, planned);
    }
};

DeltaEntries::DeltaEntries(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                           const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass,
                           const ChunkedEntries& chunked)
    : engine_(engine), ids_(ids), staging_(staging), pass_(pass) {
    if (pass_.deltaIndex == nullptr || pass_.deltaIndex->files.empty()) {
        return;
    }
    choose(entries, *pass_.deltaIndex, chunked);
    for (std::size_t at = 0; at < jobs_.size(); ++at) {
        jobOf_.emplace(jobs_[at].entryIndex, at);
    }
    workPending_ = !jobs_.empty();
}

std::vector<std::size_t> DeltaEntries::taken() const {
    std::vector<std::size_t> entries;
    for (const Job& job : jobs_) {
        entries.push_back(job.entryIndex);
    }
    return entries;
}

DeltaEntries::~DeltaEntries() = default;

// A job for every stale entry whose installed copy is a listed base, when
// its delta is fewer bytes than the other ways; every delta refused is
// told once.
void DeltaEntries::choose(const std::vector<StaleEntry>& entries, const DeltaIndex& index,
                          const ChunkedEntries& chunked) {
    for (const auto& [at, listed] : listedOnce(entries, index.files)) {
        const StaleEntry& entry = entries[at];
        const DeltaFile& file = *listed;
        const std::string way = chunked.takes(at) ? "by chunks" : "whole";
        const auto refuse = [&](const std::string& why) {
            appendLog("Delta for " + loggedText(entry.name()) + " not used: " + why + "; fetching it " + way);
        };
        if (!listsThisVersion(file, entry)) {
            refuse("the delta index lists another version of it");
            continue;
        }
        std::optional<FileVersion> installed = versionFromCheck(pass_.staleCopies, entry.name(), file);
        if (!installed) {
            installed = installedVersion(entry.name(), file);
        }
        if (!installed) {
            continue;  // nothing installed to rebuild from
        }
        const auto base = std::find_if(file.deltas.begin(), file.deltas.end(),
                                       [&](const IndexedDelta& delta) { return delta.base == *installed; });
        if (base == file.deltas.end()) {
            refuse("the installed copy is none of its bases");
            continue;
        }
        Job job;
        job.entry = &entry;
        job.entryIndex = at;
        job.delta = *base;
        job.outputSize = file.target.size;
        job.url = buildFileUrl(pass_.siteUrl, deltaFilePath(file));
        job.deltaPath = staging_.deltaPathFor(entry.name(), entry.listedPacked, entry.listedCrc, base->base.crc,
                                              base->offset);
        job.files = staging_.filesFor(entry.name(), entry.listedPacked, entry.listedCrc);
        job.fallBackWay = way;
        job.planned = base->length - stagedBytes(job.deltaPath, base->length);
        // The fewest bytes win; a tie goes to the simpler way.
        const std::uint64_t otherWay = chunked.takes(at) ? chunked.bytesToFetch(at) : entry.listedPacked;
        if (job.planned < otherWay) {
            jobs_.push_back(std::move(job));
        }
    }
}

std::uint64_t DeltaEntries::bytesToFetch(std::size_t entry) const {
    const auto found = jobOf_.find(entry);
    return found == jobOf_.end() ? 0 : jobs_[found->second].planned;
}

bool DeltaEntries::handle(const TransferResult& result) {
    const auto found = requests_.find(result.id);
    if (found == requests_.end()) {
        return false;
    }
    const std::size_t index = found->second;
    Job& job = jobs_[index];
    workPending_ = true;
    if (!result.succeeded && !result.refusedBySink && !result.rangeRefused && retry(result, job)) {
        return true;
    }
    requests_.erase(found);
    ids_.release(job.requestId);
    const bool closed = job.sink->close();
    if (result.succeeded && closed && job.sink->complete()) {
        arrived_.push_back(index);
    } else if (result.succeeded) {
        failed_.emplace_back(index, closed ? "its range arrived short" : "its bytes could not be staged");
    } else {
        failed_.emplace_back(index, failureText(result));
    }
    return true;
}

// Asks again from what is staged now, where the retry policy says so.
bool DeltaEntries::retry(const TransferResult& result, Job& job) {
    const TransferRequest again{job.requestId, job.url, job.sink->resumeFrom(), job.sink.get(), job.sink->rangeEnd()};
    if (!queueRetry(engine_, again, result, job.failedAttempts)) {
        return false;
    }
    logTransferRetry(job.url, result);
    return true;
}

std::vector<DeltaOutcome> DeltaEntries::advance() {
    std::vector<DeltaOutcome> outcomes;
    workPending_ = false;
    for (const auto& [index, reason] : std::exchange(failed_, {})) {
        fallBack(index, reason, outcomes);
    }
    // One rebuild a step, so transfers are served between them.
    if (!arrived_.empty()) {
        const std::size_t index = arrived_.front();
        arrived_.erase(arrived_.begin());
        rebuild(index, outcomes);
        workPending_ = !arrived_.empty();
    }
    request();
    workPending_ = workPending_ || !failed_.empty() || !arrived_.empty();
    return outcomes;
}

// Starts deltas in entry order while there is room.
void DeltaEntries::request() {
    const auto window = static_cast<std::size_t>(std::max(1, pass_.maxInFlight));
    while (requests_.size() < window && nextToStart_ < jobs_.size()) {
        const std::size_t index = nextToStart_++;
        if (!start(index)) {
            failed_.emplace_back(index, "its bytes could not be staged");
        }
    }
}

// The delta's range asked for from what is staged; one fully staged by an
// earlier run goes to be rebuilt at once.
bool DeltaEntries::start(std::size_t index) {
    Job& job = jobs_[index];
    job.started = true;
    job.startedAt = TransferClock::now();
    job.sink = std::make_unique<DeltaSink>(job.deltaPath, job.delta.offset, job.delta.length);
    if (!job.sink->open()) {
        return false;
    }
    job.stagedAtStart = job.sink->staged();
    if (job.sink->complete()) {
        job.sink->close();
        arrived_.push_back(index);
        return true;
    }
    job.requestId = ids_.issue(RequestKind::DeltaRange);
    requests_.emplace(job.requestId, index);
    engine_.add(TransferRequest{job.requestId, job.url, job.sink->resumeFrom(), job.sink.get(), job.sink->rangeEnd()});
    return true;
}

void DeltaEntries::rebuild(std::size_t index, std::vector<DeltaOutcome>& outcomes) {
    Job& job = jobs_[index];
    const StaleEntry& entry = *job.entry;
    DeltaRebuild rebuild;
    rebuild.basePath = entry.name();
    rebuild.baseSize = job.delta.base.size;
    rebuild.deltaPath = job.deltaPath;
    rebuild.deltaSha256 = job.delta.sha256;
    rebuild.outputPath = job.files.outputPath;
    rebuild.outputSize = job.outputSize;
    std::string error;
    const std::optional<FileChecksum> made = rebuildFromDelta(rebuild, error);
    EntryBytes bytes;
    if (made) {
        bytes.length = made->length;
        bytes.crc = made->crc;
        bytes.sha256 = made->sha256;
    }
    if (!made || !checkEntryBytes(bytes, entry.fields).matches) {
        std::remove(job.deltaPath.c_str());  // these bytes will not do on a rerun either
        fallBack(index, made ? "the rebuilt file failed its checks" : error, outcomes);
        return;
    }
    job.ended = true;
    DeltaOutcome done;
    done.kind = DeltaOutcome::Kind::FileDone;
    done.entry = job.entryIndex;
    done.plannedBytes = job.planned;
    outcomes.push_back(done);
    DeltaOutcome install;
    install.kind = DeltaOutcome::Kind::Install;
    install.entry = job.entryIndex;
    // The delta is what was fetched for it: removed once the file is in place.
    install.file = VerifiedFile{job.files.outputPath, entry.name(), made->length, job.deltaPath, made->crc};
    outcomes.push_back(std::move(install));
}

void DeltaEntries::fallBack(std::size_t index, const std::string& reason, std::vector<DeltaOutcome>& outcomes) {
    Job& job = jobs_[index];
    if (job.ended) {
        return;
    }
    appendLog("Delta for " + loggedText(job.entry->name()) + " not used: " + loggedText(reason) + "; fetching it " +
              job.fallBackWay);
    job.ended = true;
    std::remove(job.files.outputPath.c_str());
    DeltaOutcome fallBack;
    fallBack.kind = DeltaOutcome::Kind::FallBack;
    fallBack.entry = job.entryIndex;
    fallBack.plannedBytes = job.planned;
    fallBack.fetchedBytes = job.fetchedNow();
    outcomes.push_back(fallBack);
}

bool DeltaEntries::idle() const {
    return requests_.empty() && arrived_.empty() && failed_.empty() &&
           std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.ended; });
}

std::size_t DeltaEntries::unfinished() const {
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.ended; }));
}

void DeltaEntries::addInFlight(std::vector<FileInFlight>& files) const {
    for (const Job& job : jobs_) {
        if (job.started && !job.ended && job.sink) {
            files.push_back(FileInFlight{job.entry->name(), job.fetchedNow(), job.planned, job.startedAt});
        }
    }
}

void DeltaEntries::keepUnfinished(StagingArea& staging) const {
    for (const Job& job : jobs_) {
        if (!job.ended) {
            staging.keep(job.deltaPath);
        }
    }
}
