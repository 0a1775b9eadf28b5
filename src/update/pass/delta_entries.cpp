// Stale entries and the delta index in, the deltas chosen; their runs
// staged, each delta rebuilt and verified on the rebuild queue, or each
// refusal handed back. See delta_entries.h.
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
#include "chunks/delta_rebuild_job.h"
#include "chunks/delta_sink.h"
#include "format/entry_verdict.h"
#include "format/manifest.h"
#include "pass/installed_versions.h"
#include "pass/transfer_log.h"
#include "report/dated_log.h"
#include "transfer/file_url.h"
#include "transfer/retry_policy.h"

namespace {

// The delta index lists the version the manifest lists: same length (as
// update.dat spells it), CRC-32 and SHA-256.
bool listsThisVersion(const DeltaFile& file, const StaleEntry& entry) {
    return entry.fields.size() >= 5 && isSha256Field(entry.fields[4]) &&
           entry.listsSize(file.target.size) && file.target.crc == entry.listedCrc &&
           file.target.sha256 == entry.fields[4];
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

// The installed copy of each listed entry of this version as its base
// would name it: what the entry check read, else read now, the copies
// that need it read side by side (installed_versions.h).
std::vector<std::optional<FileVersion>> versionsOfCopies(
    const std::vector<StaleEntry>& entries, const std::vector<std::pair<std::size_t, const DeltaFile*>>& listed,
    const ReadCopies* checked) {
    std::vector<std::optional<FileVersion>> versions(listed.size());
    std::vector<InstalledCopy> toRead;
    std::vector<std::size_t> slotOf;
    for (std::size_t slot = 0; slot < listed.size(); ++slot) {
        const auto [at, listing] = listed[slot];
        if (!listsThisVersion(*listing, entries[at])) {
            continue;
        }
        versions[slot] = versionFromCheck(checked, entries[at].name(), *listing);
        if (!versions[slot]) {
            toRead.push_back(InstalledCopy{entries[at].name(), listing});
            slotOf.push_back(slot);
        }
    }
    std::vector<std::optional<FileVersion>> read = readInstalledVersions(toRead);
    for (std::size_t at = 0; at < read.size(); ++at) {
        versions[slotOf[at]] = std::move(read[at]);
    }
    return versions;
}

// Bytes already staged for a delta by an earlier run (none when more than
// the delta: that file starts over).
std::uint64_t stagedBytes(const std::string& path, std::uint64_t length) {
    const FileHandle staged(openFile(path, "rb"));
    const std::int64_t held = staged ? openFileLength(staged.get()) : -1;
    return held > 0 && static_cast<std::uint64_t>(held) <= length ? static_cast<std::uint64_t>(held) : 0;
}

// "by chunks", "whole", or both when the files differ.
std::string waysText(bool byChunks, bool whole) {
    return byChunks && whole ? "by chunks or whole" : byChunks ? "by chunks" : "whole";
}

// The line told for one file whose fetched delta will not do.
void logDeltaNotUsed(const std::string& name, const std::string& reason, bool byChunks) {
    appendLog("Delta for " + loggedText(name) + " not used: " + loggedText(reason) + "; fetching it " +
              waysText(byChunks, !byChunks));
}

// The one line told for several files whose deltas go unused for one reason.
void logDeltasNotUsed(std::size_t files, const std::string& reason, bool byChunks, bool whole) {
    appendLog("Deltas not used for " + decimalText(static_cast<long long>(files)) + " files: " + reason +
              "; fetching them " + waysText(byChunks, whole));
}

// Why deltas were refused before anything was fetched, counted for one
// line per reason.
struct Refusals {
    struct Count {
        std::size_t files = 0;
        bool byChunks = false;
        bool whole = false;
    };
    Count otherVersion;
    Count noBase;

    static void add(Count& count, bool byChunks) {
        ++count.files;
        (byChunks ? count.byChunks : count.whole) = true;
    }
    static void log(const Count& count, const char* oneFile, const char* files) {
        if (count.files == 1) {
            appendLog(std::string("Delta not used for 1 file: ") + oneFile + "; fetching it " +
                      waysText(count.byChunks, count.whole));
        } else if (count.files > 1) {
            logDeltasNotUsed(count.files, files, count.byChunks, count.whole);
        }
    }
    void log() const {
        log(otherVersion, "the delta index lists another version of it",
            "the delta index lists other versions of them");
        log(noBase, "the installed copy is none of its bases", "the installed copy is none of their bases");
    }
};

}  // namespace

bool mayGoByDelta(const StaleEntry& entry) {
    return !entry.checkWhenStarted && entry.fields.size() >= 5 &&
           static_cast<bool>(FileHandle(openFile(entry.name(), "rb")));
}

struct DeltaEntries::Job {
    enum class Stage { Fetching, Rebuilding, Ended };
    const StaleEntry* entry = nullptr;
    std::size_t entryIndex = 0;
    IndexedDelta delta;
    std::uint64_t outputSize = 0;
    std::string url;        // of the delta file
    std::string deltaPath;  // its staged bytes
    EntryFiles files;
    bool byChunks = false;  // falls back by its chunks, else whole
    std::uint64_t planned = 0;      // delta bytes counted for it in the pass
    std::uint64_t stagedBefore = 0;  // by an earlier run
    Stage stage = Stage::Fetching;
    bool counted = false;  // its delta bytes were counted done as they were staged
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
    if (!jobs_.empty()) {
        planRuns();
    }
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
// its delta is fewer bytes than the other ways; the deltas refused are
// told in one line per reason.
void DeltaEntries::choose(const std::vector<StaleEntry>& entries, const DeltaIndex& index,
                          const ChunkedEntries& chunked) {
    Refusals refusals;
    const auto listed = listedOnce(entries, index.files);
    const std::vector<std::optional<FileVersion>> versions = versionsOfCopies(entries, listed, pass_.staleCopies);
    for (std::size_t slot = 0; slot < listed.size(); ++slot) {
        const auto [at, listing] = listed[slot];
        const StaleEntry& entry = entries[at];
        const DeltaFile& file = *listing;
        const bool byChunks = chunked.takes(at);
        if (!listsThisVersion(file, entry)) {
            Refusals::add(refusals.otherVersion, byChunks);
            continue;
        }
        const std::optional<FileVersion>& installed = versions[slot];
        if (!installed) {
            continue;  // nothing installed to rebuild from
        }
        const auto base = std::find_if(file.deltas.begin(), file.deltas.end(),
                                       [&](const IndexedDelta& delta) { return delta.base == *installed; });
        if (base == file.deltas.end()) {
            Refusals::add(refusals.noBase, byChunks);
            continue;
        }
        Job job;
        job.entry = &entry;
        job.entryIndex = at;
        job.delta = *base;
        job.outputSize = file.target.size;
        job.url = buildFileUrl(pass_.siteUrl, deltaFilePath(file));
        job.deltaPath = staging_.deltaPathFor(entry.name(), entry.packedSize, entry.listedCrc, base->base.crc,
                                              base->offset);
        job.files = staging_.filesFor(entry.name(), entry.packedSize, entry.listedCrc);
        job.byChunks = byChunks;
        job.stagedBefore = stagedBytes(job.deltaPath, base->length);
        job.planned = base->length - job.stagedBefore;
        // The fewest bytes win; a tie goes to the simpler way.
        const std::uint64_t otherWay = byChunks ? chunked.bytesToFetch(at) : entry.packedSize;
        if (job.planned < otherWay) {
            jobs_.push_back(std::move(job));
        }
    }
    refusals.log();
}

// The chosen deltas into runs; those staged whole before go to be rebuilt
// at the first step.
void DeltaEntries::planRuns() {
    std::vector<DeltaFetch> fetches;
    fetches.reserve(jobs_.size());
    for (const Job& job : jobs_) {
        fetches.push_back(DeltaFetch{job.url, job.deltaPath, job.delta.offset, job.delta.length, job.stagedBefore});
    }
    runs_ = std::make_unique<DeltaRuns>(engine_, ids_, pass_.maxInFlight, std::move(fetches));
    toSubmit_ = runs_->stagedBefore();
    rebuilds_ = std::make_unique<RebuildQueue>(RebuildLimits{}, [&engine = engine_] { engine.wake(); });
    workPending_ = true;
}

std::uint64_t DeltaEntries::bytesToFetch(std::size_t entry) const {
    const auto found = jobOf_.find(entry);
    return found == jobOf_.end() ? 0 : jobs_[found->second].planned;
}

bool DeltaEntries::handle(const TransferResult& result) {
    if (!runs_ || !runs_->handle(result)) {
        return false;
    }
    workPending_ = true;
    return true;
}

std::vector<DeltaOutcome> DeltaEntries::advance() {
    std::vector<DeltaOutcome> outcomes;
    workPending_ = false;
    if (!runs_) {
        return outcomes;
    }
    runs_->look();
    for (const std::size_t index : std::exchange(toSubmit_, {})) {
        submit(index);
    }
    takeStaged(outcomes);
    takeRunFailures(outcomes);
    takeRebuilds(outcomes);
    runs_->request();
    workPending_ = runs_->hasNews();
    return outcomes;
}

// Each delta staged goes to be rebuilt at once; its bytes count as done.
void DeltaEntries::takeStaged(std::vector<DeltaOutcome>& outcomes) {
    std::uint64_t arrived = 0;
    for (const std::size_t index : runs_->takeStaged()) {
        Job& job = jobs_[index];
        job.counted = true;
        arrived += job.planned;
        submit(index);
    }
    if (arrived > 0) {
        DeltaOutcome outcome;
        outcome.kind = DeltaOutcome::Kind::Arrived;
        outcome.plannedBytes = arrived;
        outcomes.push_back(outcome);
    }
}

// The rebuild of a staged delta, on the queue: the job holds copies of
// what it needs and touches nothing of the pass.
void DeltaEntries::submit(std::size_t index) {
    Job& job = jobs_[index];
    job.stage = Job::Stage::Rebuilding;
    DeltaRebuild rebuild;
    rebuild.basePath = job.entry->name();
    rebuild.baseSize = job.delta.base.size;
    rebuild.baseSha256 = job.delta.base.sha256;
    rebuild.deltaPath = job.deltaPath;
    rebuild.deltaSha256 = job.delta.sha256;
    rebuild.outputPath = job.files.outputPath;
    rebuild.outputSize = job.outputSize;
    rebuilds_->submit(deltaRebuildJob(index, std::move(rebuild), job.entry->fields));
}

// A run's failure is told once for all its files (a file of its own: as
// before, by name).
void DeltaEntries::takeRunFailures(std::vector<DeltaOutcome>& outcomes) {
    for (const DeltaRunFailure& failure : runs_->takeFailures()) {
        if (failure.deltas.size() == 1) {
            const Job& job = jobs_[failure.deltas.front()];
            logDeltaNotUsed(job.entry->name(), failure.reason, job.byChunks);
        } else {
            const auto goesByChunks = [&](std::size_t at) { return jobs_[at].byChunks; };
            const bool byChunks = std::any_of(failure.deltas.begin(), failure.deltas.end(), goesByChunks);
            const bool whole = !std::all_of(failure.deltas.begin(), failure.deltas.end(), goesByChunks);
            logDeltasNotUsed(failure.deltas.size(), loggedText(failure.reason), byChunks, whole);
        }
        for (const std::size_t index : failure.deltas) {
            fallBack(index, outcomes);
        }
    }
}

void DeltaEntries::takeRebuilds(std::vector<DeltaOutcome>& outcomes) {
    for (const RebuildResult& result : rebuilds_->takeFinished()) {
        rebuilt(static_cast<std::size_t>(result.id), result, outcomes);
    }
}

// A rebuild's result, on the pass thread: the verified file for the
// install batch, or the file by its chunks or whole.
void DeltaEntries::rebuilt(std::size_t index, const RebuildResult& result, std::vector<DeltaOutcome>& outcomes) {
    Job& job = jobs_[index];
    if (job.stage != Job::Stage::Rebuilding) {
        return;
    }
    const StaleEntry& entry = *job.entry;
    if (!result.succeeded) {
        std::remove(job.deltaPath.c_str());  // these bytes will not do on a rerun either
        logDeltaNotUsed(entry.name(), result.error, job.byChunks);
        fallBack(index, outcomes);
        return;
    }
    job.stage = Job::Stage::Ended;
    DeltaOutcome done;
    done.kind = DeltaOutcome::Kind::FileDone;
    done.entry = job.entryIndex;
    done.plannedBytes = job.counted ? 0 : job.planned;
    outcomes.push_back(done);
    DeltaOutcome install;
    install.kind = DeltaOutcome::Kind::Install;
    install.entry = job.entryIndex;
    // The delta is what was fetched for it: removed once the file is in place.
    install.file = VerifiedFile{job.files.outputPath, entry.name(), result.made.length, job.deltaPath,
                                result.made.crc, pass_.requireHash ? result.made.sha256 : ""};
    outcomes.push_back(std::move(install));
}

// Logged by the caller. Bytes counted done as they were staged stay done.
void DeltaEntries::fallBack(std::size_t index, std::vector<DeltaOutcome>& outcomes) {
    Job& job = jobs_[index];
    if (job.stage == Job::Stage::Ended) {
        return;
    }
    job.stage = Job::Stage::Ended;
    std::remove(job.files.outputPath.c_str());
    DeltaOutcome fallBack;
    fallBack.kind = DeltaOutcome::Kind::FallBack;
    fallBack.entry = job.entryIndex;
    fallBack.plannedBytes = job.counted ? 0 : job.planned;
    fallBack.fetchedBytes = job.counted ? 0 : std::min(runs_->fetchedNow(index), job.planned);
    outcomes.push_back(fallBack);
}

bool DeltaEntries::idle() const {
    return (!runs_ || runs_->idle()) && toSubmit_.empty() && !rebuildsPending() &&
           std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.stage == Job::Stage::Ended; });
}

std::size_t DeltaEntries::unfinished() const {
    return static_cast<std::size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const Job& job) { return job.stage != Job::Stage::Ended; }));
}

void DeltaEntries::addInFlight(std::vector<FileInFlight>& files) const {
    if (!runs_) {
        return;
    }
    std::vector<DeltaRuns::Arriving> arriving;
    runs_->addArriving(arriving);
    for (const DeltaRuns::Arriving& now : arriving) {
        const Job& job = jobs_[now.delta];
        files.push_back(FileInFlight{job.entry->name(), std::min(now.bytes, job.planned), job.planned, now.since});
    }
}

void DeltaEntries::keepUnfinished(StagingArea& staging) const {
    for (const Job& job : jobs_) {
        if (job.stage != Job::Stage::Ended) {
            staging.keep(job.deltaPath);
        }
    }
}
