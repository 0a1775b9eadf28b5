// Stale entries in, chunk jobs planned; each job's chunks fetched, its file
// assembled and verified, then installed, or handed back to go whole. See
// chunked_entries.h.
#include "pass/chunked_entries.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/log_text.h"
#include "format/entry_verdict.h"
#include "pass/chunk_planning.h"
#include "report/dated_log.h"

namespace {

// Bytes copied per step, so transfers are served between steps.
constexpr std::uint64_t kStepBudget = 16ull * 1024 * 1024;

// An assembled file as the entry verdict takes it: the same checks a
// whole file passes.
EntryBytes assembledBytes(const AssembledFile& file, bool hashed) {
    EntryBytes bytes;
    bytes.length = file.length;
    bytes.crc = file.crc;
    // Without requireHash the SHA-256 is left at its default value, so only length and CRC come
    // from the assembly.
    if (hashed) {
        bytes.sha256 = file.sha256;
    }
    return bytes;
}

}  // namespace

// jobs_ is handed to ranges_ while it is still empty; the body moves the planned jobs in
// afterwards and registers them one at a time through addJob.
ChunkedEntries::ChunkedEntries(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                               const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass)
    : staging_(staging), pass_(pass), ranges_(engine, ids, staging, pass, jobs_) {
    ChunkedPlanning planning = planChunkedEntries(entries, staging, pass);
    plans_ = std::move(planning.plans);
    jobs_ = std::move(planning.jobs);
    // This must run after jobs_ and plans_ are moved in, because it indexes jobs_ and hands
    // positions to ranges_.
    registerJobs();
}

// The jobs become known: by entry, as readers of their sources, and as
// wanting the chunks they fetch.
void ChunkedEntries::registerJobs() {
    // held_ learns every source before any job starts reading, so the counts from startReading
    // refer to known sources.
    held_.setSources(plans_.sources);
    for (std::size_t at = 0; at < jobs_.size(); ++at) {
        ChunkJob& job = jobs_[at];
        // Maps the entry index to the job's position; emplace keeps the first job if two jobs
        // shared an entry.
        jobOf_.emplace(job.entryIndex, at);
        if (!job.files.packedPath.empty()) {
            job.wholeAnswer = std::make_unique<WholeAnswer>(job.files.packedPath, job.entry->packedSize);
        }
        // Each job counts as a reader of its sources until stopReading; the reading flag makes
        // that release happen at most once.
        held_.startReading(job.plan.sources);
        job.reading = true;
        ranges_.addJob(at);
    }
    workPending_ = !jobs_.empty();
}

std::uint64_t ChunkedEntries::bytesToFetch(std::size_t entry) const {
    const auto found = jobOf_.find(entry);
    // An entry not planned by chunks yields 0.
    return found == jobOf_.end() ? 0 : jobs_[found->second].planned;
}

void ChunkedEntries::park(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    if (found != jobOf_.end()) {
        // Nothing else changes here; a parked job is only left out of unfinished().
        jobs_[found->second].parked = true;
    }
}

bool ChunkedEntries::unpark(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    // Returns false both for an entry not by chunks and for one not parked, so a second unpark
    // does nothing.
    if (found == jobOf_.end() || !jobs_[found->second].parked) {
        return false;
    }
    ChunkJob& job = jobs_[found->second];
    job.parked = false;
    // Only chunks of Fetch origin are wanted again; local chunks are copied during assembly and
    // need no request.
    for (const PlannedChunk& planned : job.plan.chunks) {
        if (planned.origin.kind == ChunkOrigin::Kind::Fetch) {
            ranges_.wantAgain(planned.chunk, found->second);
        }
    }
    workPending_ = true;
    return true;
}

void ChunkedEntries::drop(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    // An unknown or already ended entry is ignored, so drop after a fallback or a second drop is
    // harmless.
    if (found == jobOf_.end() || jobs_[found->second].ended) {
        return;
    }
    ChunkJob& job = jobs_[found->second];
    job.ended = true;
    job.installed = true;  // its staged chunks are not kept for a rerun
    // drop has no outcome list, so installs freed here wait in released_ until the next advance().
    stopReading(job, released_);
    workPending_ = true;
}

void ChunkedEntries::handle(const TransferResult& result) {
    // Only a result that ranges_ recognises marks work.
    if (ranges_.handle(result)) {
        workPending_ = true;
    }
}

std::vector<ChunkedOutcome> ChunkedEntries::advance() {
    // Installs freed by drop() since the last call come first in this batch.
    std::vector<ChunkedOutcome> outcomes = std::exchange(released_, {});
    workPending_ = false;
    // Range failures are taken before stepping, so a failing job falls back instead of being
    // stepped again; jobs that are no longer live are skipped.
    for (const auto& [job, reason] : ranges_.takeFailures()) {
        if (jobs_[job].live()) {
            fallBack(job, reason, outcomes);
        }
    }
    stepAssemblies(outcomes);
    // Requests go out after stepping, so chunks wanted by a refetch in this round are requested in
    // the same call.
    ranges_.request();
    // Unhandled failures keep hasWork() true.
    workPending_ = workPending_ || ranges_.hasFailures();
    return outcomes;
}

bool ChunkedEntries::startAssembly(ChunkJob& job) {
    // started is set before open(), so a failed open is not retried; the caller falls back, and
    // the kept assembly supplies failure().
    job.started = true;
    job.startedAt = TransferClock::now();
    job.assembly = std::make_unique<ChunkedEntry>(plans_, job.plan, staging_.folder(),
                                                  job.files.outputPath, pass_.requireHash);
    return job.assembly->open();
}

void ChunkedEntries::stepAssemblies(std::vector<ChunkedOutcome>& outcomes) {
    // A maxInFlight of 0 or less still gives one slot. With 3, at most the first three live jobs
    // in jobs_ order are stepped per advance.
    const auto slots = static_cast<std::size_t>(std::max(1, pass_.maxInFlight));
    std::size_t active = 0;
    std::uint64_t budget = kStepBudget;
    // The budget is passed by reference to every job; once it reaches zero, later jobs wait for
    // the next advance.
    for (std::size_t at = 0; at < jobs_.size() && active < slots && budget > 0; ++at) {
        if (jobs_[at].live()) {
            ++active;
            stepAssembly(at, budget, outcomes);
        }
    }
}

// Moves one assembly on as far as the budget and its chunks allow.
void ChunkedEntries::stepAssembly(std::size_t index, std::uint64_t& budget,
                                  std::vector<ChunkedOutcome>& outcomes) {
    ChunkJob& job = jobs_[index];
    if (!job.started && !startAssembly(job)) {
        fallBack(index, job.assembly->failure(), outcomes);
        return;
    }
    auto isArrived = [this](const ChunkName& name) { return ranges_.arrived(name); };
    ChunkedEntry::Step step = job.assembly->advance(budget, isArrived);
    // Each Refetch wants the next chunk and tries again. The loop ends when a chunk had failed
    // before; that job's failure then arrives through takeFailures.
    while (step == ChunkedEntry::Step::Refetch && refetch(index, outcomes)) {
        step = job.assembly->advance(budget, isArrived);
    }
    switch (step) {
    case ChunkedEntry::Step::Budget:
        // The budget ran out before the job did, so hasWork() stays true without waiting on the
        // network.
        workPending_ = true;
        break;
    case ChunkedEntry::Step::Done:
        assembled(index, outcomes);
        break;
    case ChunkedEntry::Step::Failed:
        fallBack(index, job.assembly->failure(), outcomes);
        break;
    case ChunkedEntry::Step::Waiting:
    case ChunkedEntry::Step::Refetch:  // the chunk failed before: the job falls back
        break;
    }
}

// The next chunk's local copy changed: it is fetched instead. False when
// it failed before, which advance() then tells.
bool ChunkedEntries::refetch(std::size_t index, std::vector<ChunkedOutcome>& outcomes) {
    ChunkJob& job = jobs_[index];
    const IndexedChunk& chunk = job.assembly->nextChunk();
    // There are three answers: FailedBefore, Added, or any other, where the chunk is already
    // wanted and no bytes are added twice.
    const ChunkRanges::Want wanted = ranges_.want(chunk, index);
    if (wanted == ChunkRanges::Want::FailedBefore) {
        return false;
    }
    if (wanted == ChunkRanges::Want::Added) {
        // planned grows, so a chunk of 4096 packed bytes raises both this job's total and the
        // pass's total through MoreToFetch.
        job.planned += chunk.packedLength;
        ChunkedOutcome more;
        more.kind = ChunkedOutcome::Kind::MoreToFetch;
        more.entry = job.entryIndex;
        more.plannedBytes = chunk.packedLength;
        outcomes.push_back(more);
    }
    return true;
}

void ChunkedEntries::assembled(std::size_t index, std::vector<ChunkedOutcome>& outcomes) {
    ChunkJob& job = jobs_[index];
    const StaleEntry& entry = *job.entry;
    const std::optional<AssembledFile> file = job.assembly->finish();
    if (!file) {
        fallBack(index, job.assembly->failure(), outcomes);
        return;
    }
    // The length is checked against the job's size as well as by the verdict; a 1000-byte entry
    // assembled to 999 bytes falls back.
    if (file->length != job.size || !checkEntryBytes(assembledBytes(*file, pass_.requireHash), entry.fields).matches) {
        fallBack(index, "the assembled file failed its checks", outcomes);
        return;
    }
    job.ended = true;
    // installed keeps keepUnfinished from keeping this file's staged chunks.
    job.installed = true;
    job.assembly.reset();
    if (job.wholeAnswer) {
        job.wholeAnswer->close();
    }
    ChunkedOutcome done;
    done.kind = ChunkedOutcome::Kind::FileDone;
    done.entry = job.entryIndex;
    done.plannedBytes = job.planned;
    outcomes.push_back(done);
    // This comes after FileDone. Ending this job's reading may release held installs of other
    // files whose installed copies it read; they are pushed before this file's own Install.
    stopReading(job, outcomes);
    VerifiedFile verifiedFile{job.files.outputPath, entry.name(), file->length, {}, file->crc,
                              pass_.requireHash ? file->sha256 : ""};
    // Held when another assembly still reads the copy it replaces; stopReading hands it back later
    // as Install.
    if (!holdInstall(verifiedFile)) {
        ChunkedOutcome install;
        install.kind = ChunkedOutcome::Kind::Install;
        install.entry = job.entryIndex;
        install.file = std::move(verifiedFile);
        outcomes.push_back(std::move(install));
    }
}

void ChunkedEntries::fallBack(std::size_t index, const std::string& reason,
                              std::vector<ChunkedOutcome>& outcomes) {
    ChunkJob& job = jobs_[index];
    appendLog("Chunks unusable, fetching whole: " + job.entry->name() + " - " + loggedText(reason));
    // ended without installed means that keepUnfinished keeps its fetched chunks for a rerun,
    // unless holdInstall later sees this file installed whole.
    job.ended = true;
    job.assembly.reset();
    std::remove(job.files.outputPath.c_str());
    if (job.wholeAnswer) {
        job.wholeAnswer->close();  // what it took stays for the whole-file transfer
    }
    ChunkedOutcome whole;
    whole.kind = ChunkedOutcome::Kind::FetchWhole;
    whole.entry = job.entryIndex;
    whole.plannedBytes = job.planned;
    // The fetched bytes are capped at planned: with 120 fetched against 100 planned, 100 is
    // reported.
    whole.fetchedBytes = std::min(job.fetched, job.planned);
    outcomes.push_back(whole);
    stopReading(job, outcomes);
    // This runs after the job stops, so ranges_ can drop requests that no remaining job wants.
    ranges_.abandonUnwanted();
}

void ChunkedEntries::stopReading(ChunkJob& job, std::vector<ChunkedOutcome>& outcomes) {
    if (!job.reading) {
        return;
    }
    job.reading = false;
    // held_ returns the files no longer read by any job; these Install outcomes leave entry at its
    // default.
    for (VerifiedFile& file : held_.stopReading(job.plan.sources)) {
        ChunkedOutcome install;
        install.kind = ChunkedOutcome::Kind::Install;
        install.file = std::move(file);
        outcomes.push_back(std::move(install));
    }
}

bool ChunkedEntries::holdInstall(const VerifiedFile& file) {
    // A file fetched whole after all: its chunks need not wait for a rerun.
    for (ChunkJob& job : jobs_) {
        // A job that ended but was not installed fell back; its file is matched by name.
        if (job.ended && !job.installed && job.entry->name() == file.name) {
            job.installed = true;
        }
    }
    return held_.hold(file);
}

bool ChunkedEntries::idle() const {
    // released_ must be empty too, so installs freed by drop() are told before the pass is seen as
    // idle.
    return ranges_.idle() && held_.empty() && released_.empty() &&
           std::all_of(jobs_.begin(), jobs_.end(), [](const ChunkJob& job) { return job.ended; });
}

std::size_t ChunkedEntries::unfinished() const {
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const ChunkJob& job) { return !job.ended && !job.parked; }));
}

// A file counts from its chunks in flight as well as those that came, and
// is named as soon as a range of its chunks is asked for.
void ChunkedEntries::addInFlight(std::vector<FileInFlight>& files) const {
    const std::map<std::size_t, ChunkRanges::Arriving> arriving = ranges_.arriving();
    for (std::size_t at = 0; at < jobs_.size(); ++at) {
        const ChunkJob& job = jobs_[at];
        const auto now = arriving.find(at);
        // Jobs that are not live, and jobs not started with nothing arriving yet, are not shown.
        if (!job.live() || (!job.started && now == arriving.end())) {
            continue;
        }
        const std::uint64_t received = job.fetched + (now != arriving.end() ? now->second.bytes : 0);
        // The earlier of the assembly start and the arrival start is used. If chunks began
        // arriving at t=5 and assembly started at t=8, the file shows from t=5.
        const TransferClock::time_point since =
            now != arriving.end() && (!job.started || now->second.since < job.startedAt) ? now->second.since
                                                                                          : job.startedAt;
        files.push_back(FileInFlight{job.entry->name(), std::min(received, job.planned), job.planned, since});
    }
}

void ChunkedEntries::keepUnfinished(StagingArea& staging) const {
    std::set<ChunkName> kept;
    for (const ChunkJob& job : jobs_) {
        if (job.installed) {
            continue;
        }
        for (const PlannedChunk& planned : job.plan.chunks) {
            // Installed-origin chunks are not staged, and the set keeps a chunk shared by several
            // jobs from being kept twice.
            if (planned.origin.kind != ChunkOrigin::Kind::Installed &&
                kept.insert(planned.chunk.name).second) {
                staging.keep(stagedChunkPath(staging_.folder(), planned.chunk.name));
            }
        }
    }
}
