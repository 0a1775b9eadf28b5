#include "pass/chunked_entries.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "base/log_text.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "chunks/range_plan.h"
#include "chunks/range_sink.h"
#include "format/entry_verdict.h"
#include "pass/transfer_log.h"
#include "report/dated_log.h"
#include "transfer/retry_policy.h"

namespace {

// Request ids of chunks; the whole-file jobs use their entry's position.
constexpr std::uint64_t kChunkRequestBase = std::uint64_t{1} << 63;
// Bytes copied per step, so transfers are served between steps.
constexpr std::uint64_t kStepBudget = 16ull * 1024 * 1024;
// How missing segments become range requests. A gap up to 32 KiB is
// fetched rather than paid for with a request of its own: about what a
// request costs at a 20 ms round trip with 8 in flight on a 100 Mbit/s
// line; wider gaps add bytes faster than they save requests (measured by
// bench/range_gap.sh, see bench/RESULTS.md). A range stops growing at
// 4 MiB, so a large patch still runs as several requests at once over the
// connection.
constexpr RangePlanLimits kRangeLimits{32 * 1024, 4 * 1024 * 1024};

// The stale entries the index lists with the manifest's size and CRC. A
// name listed twice is handled line after line, so never by chunks.
std::vector<ChunkTarget> chunkTargets(const std::vector<StaleEntry>& entries,
                                      const ChunkIndex& index) {
    std::vector<ChunkTarget> targets;
    for (const auto& [at, listed] : listedOnce(entries, index.files)) {
        const StaleEntry& entry = entries[at];
        const ChunkedFile& file = *listed;
        if (listedLengthText(file.size) != entry.fields[2] || file.crc != entry.listedCrc) {
            appendLog("Chunks unusable, fetching whole: " + entry.name() +
                      " - the chunk index lists another size or CRC");
            continue;
        }
        const IndexedChunk& last = file.chunks.back();
        if (last.packedOffset + last.packedLength + chunkIndex::kStreamEndBytes > entry.listedPacked) {
            appendLog("Chunks unusable, fetching whole: " + entry.name() +
                      " - the chunk index lists segments beyond the packed file");
            continue;
        }
        targets.push_back(ChunkTarget{at, entry.name(), &file});
    }
    return targets;
}

// The files the index describes that are not stale: taken to hold what it says.
std::vector<std::pair<std::string, const ChunkedFile*>> describedFiles(
    const std::vector<StaleEntry>& entries, const ChunkIndex& index) {
    std::set<std::string> stale;
    for (const StaleEntry& entry : entries) {
        stale.insert(entry.name());
    }
    std::vector<std::pair<std::string, const ChunkedFile*>> described;
    for (const auto& [name, file] : index.files) {
        if (stale.count(name) == 0) {
            described.emplace_back(name, &file);
        }
    }
    return described;
}

// Packed bytes a cut-off whole-file transfer of the entry already staged.
std::uint64_t stagedPackedBytes(const EntryFiles& files) {
    if (files.packedPath.empty()) {
        return 0;
    }
    FileHandle packed(std::fopen(files.packedPath.c_str(), "rb"));
    const std::int64_t length = packed ? openFileLength(packed.get()) : -1;
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// Chunks only when they are fewer bytes than the whole file; a whole
// transfer a cut-off run began costs only what it still lacks.
bool chunksAreCheaper(const ChunkPlan& plan, const StaleEntry& entry, const EntryFiles& files) {
    const std::uint64_t wholeBytes =
        entry.listedPacked - std::min<std::uint64_t>(entry.listedPacked, stagedPackedBytes(files));
    // A request is worth what a gap fetched rather than split is: a plan
    // that saves less than that (nothing local: only the header and the
    // trailer) goes whole.
    return plan.fetchBytes + kRangeLimits.gapBytes < wholeBytes;
}

// An assembled file as the entry verdict takes it: the same checks a
// whole file passes.
EntryBytes assembledBytes(const AssembledFile& file, bool hashed) {
    EntryBytes bytes;
    bytes.length = file.length;
    bytes.crc = file.crc;
    if (hashed) {
        bytes.sha256 = file.sha256;
    }
    return bytes;
}

}  // namespace

struct ChunkedEntries::Job {
    const StaleEntry* entry = nullptr;
    std::size_t entryIndex = 0;
    ChunkPlan plan;
    std::uint64_t size = 0;
    EntryFiles files;
    std::unique_ptr<ChunkedEntry> assembly;
    std::uint64_t planned = 0;  // packed bytes counted for it in the pass
    std::uint64_t fetched = 0;  // packed bytes of its chunks that arrived
    bool started = false;
    bool ended = false;
    bool installed = false;  // verified, by chunks or whole after all
    bool reading = false;    // counted in readers_
    bool parked = false;     // a delta may rebuild it: nothing asked, nothing assembled
    TransferClock::time_point startedAt;
    // Where a range answered with the whole file goes (entries with a
    // packed staging file only).
    std::unique_ptr<WholeAnswer> wholeAnswer;
};

struct ChunkedEntries::Fetch {
    enum class State { Queued, InFlight, Staged, Failed };
    IndexedChunk chunk;
    std::string url;  // of the packed file its segment is taken from
    State state = State::Queued;
    std::unique_ptr<ChunkSink> sink;
    std::vector<std::size_t> users;  // jobs
};

// One single-range request on a packed file and the chunks it carries.
struct ChunkedEntries::Range {
    std::string url;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<ChunkName> chunks;
    std::unique_ptr<RangeSink> sink;
    int failedAttempts = 0;
};

ChunkedEntries::ChunkedEntries(TransferEngine& engine, const StagingArea& staging,
                               const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass)
    : engine_(engine), staging_(staging), pass_(pass), nextRequestId_(kChunkRequestBase) {
    if (pass_.chunkIndex != nullptr && !pass_.chunkIndex->files.empty()) {
        plan(entries, *pass_.chunkIndex);
    }
}

ChunkedEntries::~ChunkedEntries() = default;

void ChunkedEntries::plan(const std::vector<StaleEntry>& entries, const ChunkIndex& index) {
    LocalChunkSearch search;
    search.targets = chunkTargets(entries, index);
    if (search.targets.empty()) {
        return;
    }
    search.stagingFolder = staging_.folder();
    search.extraFiles = pass_.extraChunkSources;
    search.describedFiles = describedFiles(entries, index);
    addKeptLists(search);
    plans_ = planChunks(search);
    if (!plans_.unreadFolder.empty()) {
        appendLog("Unable to read the folder " + plans_.unreadFolder);
    }
    keepCheaperPlans(entries, search.targets);
    registerJobs();
}

// The stale copies whose kept chunk list is what the check read: described,
// so the plan does not read them to cut them into chunks.
void ChunkedEntries::addKeptLists(LocalChunkSearch& search) const {
    if (pass_.keptChunkLists == nullptr || pass_.staleCopies == nullptr) {
        return;
    }
    for (const ChunkTarget& target : search.targets) {
        if (const ChunkedFile* kept = keptListOf(*pass_.keptChunkLists, *pass_.staleCopies, target.name)) {
            search.describedFiles.emplace_back(target.name, kept);
        }
    }
}

// A job for every plan that costs less than fetching its file whole.
void ChunkedEntries::keepCheaperPlans(const std::vector<StaleEntry>& entries,
                                      const std::vector<ChunkTarget>& targets) {
    jobs_.reserve(plans_.plans.size());
    for (std::size_t at = 0; at < plans_.plans.size(); ++at) {
        ChunkPlan& plan = plans_.plans[at];
        const StaleEntry& entry = entries[plan.entry];
        Job job;
        job.entry = &entry;
        job.entryIndex = plan.entry;
        job.files = staging_.filesFor(entry.name(), entry.listedPacked, entry.listedCrc);
        if (!chunksAreCheaper(plan, entry, job.files)) {
            continue;
        }
        job.size = targets[at].file->size;
        job.planned = plan.fetchBytes;
        job.plan = std::move(plan);
        jobs_.push_back(std::move(job));
    }
}

// The jobs become known: by entry, as readers of their sources, and as
// wanting the chunks they fetch.
void ChunkedEntries::registerJobs() {
    readers_.assign(plans_.sources.size(), 0);
    for (std::uint32_t at = 0; at < plans_.sources.size(); ++at) {
        sourceByName_.emplace(plans_.sources[at], at);
    }
    for (std::size_t at = 0; at < jobs_.size(); ++at) {
        Job& job = jobs_[at];
        jobOf_.emplace(job.entryIndex, at);
        jobOfUrl_.emplace(job.entry->url, at);
        if (!job.files.packedPath.empty()) {
            job.wholeAnswer = std::make_unique<WholeAnswer>(job.files.packedPath, job.entry->listedPacked);
        }
        for (std::uint32_t source : job.plan.sources) {
            ++readers_[source];
        }
        job.reading = true;
        for (const PlannedChunk& planned : job.plan.chunks) {
            if (planned.origin.kind == ChunkOrigin::Kind::Fetch) {
                want(planned.chunk, at);  // nothing has failed yet
            }
        }
    }
    workPending_ = !jobs_.empty();
}

std::uint64_t ChunkedEntries::bytesToFetch(std::size_t entry) const {
    const auto found = jobOf_.find(entry);
    return found == jobOf_.end() ? 0 : jobs_[found->second].planned;
}

ChunkedEntries::Want ChunkedEntries::want(const IndexedChunk& chunk, std::size_t job) {
    auto [it, added] = fetches_.try_emplace(chunk.name);
    Fetch& fetch = it->second;
    if (added) {
        fetch.chunk = chunk;
        fetch.url = jobs_[job].entry->url;
        queue_.push_back(chunk.name);
    }
    if (std::find(fetch.users.begin(), fetch.users.end(), job) == fetch.users.end()) {
        fetch.users.push_back(job);
    }
    if (fetch.state == Fetch::State::Failed) {
        failedJobs_.emplace_back(job, "chunk " + chunkNameHex(chunk.name) + " failed before");
        return Want::FailedBefore;
    }
    return added ? Want::Added : Want::Known;
}

bool ChunkedEntries::live(std::size_t job) const {
    return !jobs_[job].ended && !jobs_[job].parked;
}

void ChunkedEntries::park(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    if (found != jobOf_.end()) {
        jobs_[found->second].parked = true;
    }
}

bool ChunkedEntries::unpark(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    if (found == jobOf_.end() || !jobs_[found->second].parked) {
        return false;
    }
    Job& job = jobs_[found->second];
    job.parked = false;
    for (const PlannedChunk& planned : job.plan.chunks) {
        // Only those still queued are asked for; one that failed meanwhile
        // is told by advance().
        if (planned.origin.kind == ChunkOrigin::Kind::Fetch &&
            want(planned.chunk, found->second) == Want::Known) {
            queue_.push_back(planned.chunk.name);
        }
    }
    workPending_ = true;
    return true;
}

void ChunkedEntries::drop(std::size_t entry) {
    const auto found = jobOf_.find(entry);
    if (found == jobOf_.end() || jobs_[found->second].ended) {
        return;
    }
    Job& job = jobs_[found->second];
    job.ended = true;
    job.installed = true;  // its staged chunks are not kept for a rerun
    stopReading(job, released_);
    workPending_ = true;
}

void ChunkedEntries::request() {
    planRanges();
    const auto window = static_cast<std::size_t>(std::max(1, pass_.maxInFlight));
    while (requests_.size() < window && !ranges_.empty()) {
        Range range = std::move(ranges_.front());
        ranges_.pop_front();
        if (!wanted(range)) {
            for (const ChunkName& name : range.chunks) {
                fetches_.at(name).state = Fetch::State::Queued;  // asked again if wanted again
            }
            continue;
        }
        std::vector<RangeSink::Part> parts;
        for (const ChunkName& name : range.chunks) {
            Fetch& fetch = fetches_.at(name);
            fetch.sink = std::make_unique<ChunkSink>(stagedChunkPath(staging_.folder(), name), fetch.chunk);
            parts.push_back(RangeSink::Part{fetch.chunk.packedOffset, fetch.chunk.packedLength, fetch.sink.get()});
        }
        range.sink = std::make_unique<RangeSink>(range.start, range.end, std::move(parts),
                                                 offeredWholeAnswer(range.url));
        const std::uint64_t id = nextRequestId_++;
        TransferRequest request{id, range.url, range.start, range.sink.get(), range.end};
        requests_.emplace(id, std::move(range));
        engine_.add(std::move(request));
    }
}

// The queued chunks still wanted, by packed file, into single ranges.
void ChunkedEntries::planRanges() {
    std::map<std::string, std::vector<ChunkName>> byFile;
    for (const ChunkName& name : std::exchange(queue_, {})) {
        Fetch& fetch = fetches_.at(name);
        if (fetch.state == Fetch::State::Queued &&
            std::any_of(fetch.users.begin(), fetch.users.end(), [&](std::size_t job) { return live(job); })) {
            fetch.state = Fetch::State::InFlight;
            byFile[fetch.url].push_back(name);
        }
    }
    for (auto& [url, names] : byFile) {
        std::vector<PackedSegment> segments;
        for (const ChunkName& name : names) {
            const IndexedChunk& chunk = fetches_.at(name).chunk;
            segments.push_back(PackedSegment{chunk.packedOffset, chunk.packedLength});
        }
        for (const PlannedRange& planned : ::planRanges(segments, kRangeLimits)) {
            Range range;
            range.url = url;
            range.start = planned.start;
            range.end = planned.end;
            for (const std::size_t at : planned.segments) {
                range.chunks.push_back(names[at]);
            }
            ranges_.push_back(std::move(range));
        }
    }
}

// The whole answer of the unfinished job whose packed file the url is.
WholeAnswer* ChunkedEntries::offeredWholeAnswer(const std::string& url) {
    const auto found = jobOfUrl_.find(url);
    return found != jobOfUrl_.end() && live(found->second) ? jobs_[found->second].wholeAnswer.get() : nullptr;
}

// The job whose whole file another range of its packed file is taking:
// this range's refusal does not end it, that range's end does.
const ChunkedEntries::Job* ChunkedEntries::wholeAnswerOwner(const Range& range) const {
    const auto found = jobOfUrl_.find(range.url);
    if (!range.sink->answeredWhole() || range.sink->tookWhole() || found == jobOfUrl_.end()) {
        return nullptr;
    }
    const Job& owner = jobs_[found->second];
    return live(found->second) && owner.wholeAnswer && owner.wholeAnswer->taken() ? &owner : nullptr;
}

bool ChunkedEntries::wanted(const Range& range) const {
    return std::any_of(range.chunks.begin(), range.chunks.end(), [&](const ChunkName& name) {
        const Fetch& fetch = fetches_.at(name);
        return std::any_of(fetch.users.begin(), fetch.users.end(), [&](std::size_t job) { return live(job); });
    });
}

bool ChunkedEntries::handle(const TransferResult& result) {
    const auto found = requests_.find(result.id);
    if (found == requests_.end()) {
        return result.id >= kChunkRequestBase;
    }
    Range& range = found->second;
    const bool anyWanted = wanted(range);
    const bool tookWhole = range.sink->tookWhole();
    if (!result.succeeded && !result.refusedBySink && !result.rangeRefused && anyWanted && !tookWhole &&
        retry(result, range)) {
        return true;
    }
    if (tookWhole) {
        // Its bytes, whole or cut off, are where the whole-file transfer
        // of the entry starts from: that transfer checks them.
        const std::size_t owner = jobOfUrl_.at(range.url);
        const bool kept = jobs_[owner].wholeAnswer->close();
        if (live(owner)) {
            failedJobs_.emplace_back(owner, kept ? "the server sent the whole file for a range, "
                                                   "which is taken as its transfer"
                                                 : "the server sent the whole file for a range");
        }
    }
    const std::string failure = rangeFailure(result, range);
    const Job* spared = wholeAnswerOwner(range);
    for (std::size_t at = 0; at < range.chunks.size(); ++at) {
        chunkArrived(fetches_.at(range.chunks[at]), range.sink->finishPart(at), failure, spared);
    }
    requests_.erase(found);
    workPending_ = true;
    return true;
}

// One chunk of a range that ended: staged, failed, or back in the queue.
void ChunkedEntries::chunkArrived(Fetch& fetch, std::string failure, const std::string& rangeFailure,
                                  const Job* spared) {
    if (!rangeFailure.empty()) {
        failure = rangeFailure;
    }
    fetch.sink.reset();
    const bool anyUser =
        std::any_of(fetch.users.begin(), fetch.users.end(), [&](std::size_t job) { return live(job); });
    if (failure.empty()) {
        fetch.state = Fetch::State::Staged;
        for (std::size_t job : fetch.users) {
            jobs_[job].fetched += fetch.chunk.packedLength;
        }
    } else if (anyUser) {
        chunkFailed(fetch, "chunk " + chunkNameHex(fetch.chunk.name) + ": " + failure, spared);
    } else {
        fetch.state = Fetch::State::Queued;  // nobody waits; asked again if wanted again
    }
}

// Asks for a range again where the retry policy says so; true when it will.
bool ChunkedEntries::retry(const TransferResult& result, Range& range) {
    const RetryDecision decision = decideRetry(result, ++range.failedAttempts);
    if (!decision.retry) {
        return false;
    }
    logTransferRetry(range.url, result);
    engine_.add(TransferRequest{result.id, range.url, range.start, range.sink.get(), range.end},
                TransferClock::now() + decision.pause);
    return true;
}

// Why the range's chunks are not staged, when the answer as a whole is at
// fault (empty otherwise: each chunk's sink then says): a server that sent
// the whole file or other bytes, or the network.
std::string ChunkedEntries::rangeFailure(const TransferResult& result, const Range& range) {
    if (range.sink->answeredWhole()) {
        return "the server sent the whole file for a range";
    }
    if (result.rangeRefused) {
        return "the server answered a range with other bytes";
    }
    if (!result.succeeded && !result.refusedBySink) {
        std::string failure = result.errorText;
        if (result.httpStatus != 0) {
            failure += " (HTTP " + decimalText(static_cast<int>(result.httpStatus)) + ")";
        }
        return failure;
    }
    return {};
}

void ChunkedEntries::chunkFailed(Fetch& fetch, const std::string& reason, const Job* spared) {
    fetch.state = Fetch::State::Failed;
    for (std::size_t job : fetch.users) {
        if (live(job) && &jobs_[job] != spared) {
            failedJobs_.emplace_back(job, reason);
        }
    }
}

bool ChunkedEntries::arrived(const ChunkName& name) const {
    const auto found = fetches_.find(name);
    return found != fetches_.end() && found->second.state == Fetch::State::Staged;
}

std::vector<ChunkedOutcome> ChunkedEntries::advance() {
    std::vector<ChunkedOutcome> outcomes = std::exchange(released_, {});
    workPending_ = false;
    for (const auto& [job, reason] : std::exchange(failedJobs_, {})) {
        if (live(job)) {
            fallBack(job, reason, outcomes);
        }
    }
    stepAssemblies(outcomes);
    request();
    workPending_ = workPending_ || !failedJobs_.empty();
    return outcomes;
}

bool ChunkedEntries::startAssembly(Job& job) {
    job.started = true;
    job.startedAt = TransferClock::now();
    job.assembly = std::make_unique<ChunkedEntry>(plans_, job.plan, staging_.folder(),
                                                  job.files.outputPath, pass_.requireHash);
    return job.assembly->open();
}

void ChunkedEntries::stepAssemblies(std::vector<ChunkedOutcome>& outcomes) {
    const auto slots = static_cast<std::size_t>(std::max(1, pass_.maxInFlight));
    std::size_t active = 0;
    std::uint64_t budget = kStepBudget;
    for (std::size_t at = 0; at < jobs_.size() && active < slots && budget > 0; ++at) {
        if (live(at)) {
            ++active;
            stepAssembly(at, budget, outcomes);
        }
    }
}

// Moves one assembly on as far as the budget and its chunks allow.
void ChunkedEntries::stepAssembly(std::size_t index, std::uint64_t& budget,
                                  std::vector<ChunkedOutcome>& outcomes) {
    Job& job = jobs_[index];
    if (!job.started && !startAssembly(job)) {
        fallBack(index, job.assembly->failure(), outcomes);
        return;
    }
    auto isArrived = [this](const ChunkName& name) { return arrived(name); };
    ChunkedEntry::Step step = job.assembly->advance(budget, isArrived);
    while (step == ChunkedEntry::Step::Refetch && refetch(index, outcomes)) {
        step = job.assembly->advance(budget, isArrived);
    }
    switch (step) {
    case ChunkedEntry::Step::Budget:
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
    Job& job = jobs_[index];
    const IndexedChunk& chunk = job.assembly->nextChunk();
    const Want wanted = want(chunk, index);
    if (wanted == Want::FailedBefore) {
        return false;
    }
    if (wanted == Want::Added) {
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
    Job& job = jobs_[index];
    const StaleEntry& entry = *job.entry;
    const std::optional<AssembledFile> file = job.assembly->finish();
    if (!file) {
        fallBack(index, job.assembly->failure(), outcomes);
        return;
    }
    if (file->length != job.size || !checkEntryBytes(assembledBytes(*file, pass_.requireHash), entry.fields).matches) {
        fallBack(index, "the assembled file failed its checks", outcomes);
        return;
    }
    job.ended = true;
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
    stopReading(job, outcomes);
    VerifiedFile verifiedFile{job.files.outputPath, entry.name(), file->length, {}, file->crc};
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
    Job& job = jobs_[index];
    appendLog("Chunks unusable, fetching whole: " + job.entry->name() + " - " + loggedText(reason));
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
    whole.fetchedBytes = std::min(job.fetched, job.planned);
    outcomes.push_back(whole);
    stopReading(job, outcomes);
    // Requests nobody waits for any more are refused as their answer starts.
    for (auto& [id, range] : requests_) {
        if (!wanted(range)) {
            for (const ChunkName& name : range.chunks) {
                fetches_.at(name).sink->abandon();
            }
        }
    }
}

void ChunkedEntries::stopReading(Job& job, std::vector<ChunkedOutcome>& outcomes) {
    if (!job.reading) {
        return;
    }
    job.reading = false;
    for (std::uint32_t source : job.plan.sources) {
        --readers_[source];
    }
    for (auto it = held_.begin(); it != held_.end();) {
        const auto source = sourceByName_.find(it->name);
        if (source == sourceByName_.end() || readers_[source->second] == 0) {
            ChunkedOutcome install;
            install.kind = ChunkedOutcome::Kind::Install;
            install.file = std::move(*it);
            outcomes.push_back(std::move(install));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ChunkedEntries::holdInstall(const VerifiedFile& file) {
    // A file fetched whole after all: its chunks need not wait for a rerun.
    for (Job& job : jobs_) {
        if (job.ended && !job.installed && job.entry->name() == file.name) {
            job.installed = true;
        }
    }
    const auto source = sourceByName_.find(file.name);
    if (source == sourceByName_.end() || readers_[source->second] == 0) {
        return false;
    }
    held_.push_back(file);
    return true;
}

bool ChunkedEntries::idle() const {
    return requests_.empty() && ranges_.empty() && held_.empty() && failedJobs_.empty() && released_.empty() &&
           std::all_of(jobs_.begin(), jobs_.end(), [](const Job& job) { return job.ended; });
}

std::size_t ChunkedEntries::unfinished() const {
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.ended && !job.parked; }));
}

void ChunkedEntries::addInFlight(std::vector<FileInFlight>& files) const {
    for (const Job& job : jobs_) {
        if (job.started && !job.ended) {
            files.push_back(FileInFlight{job.entry->name(), std::min(job.fetched, job.planned),
                                         job.planned, job.startedAt});
        }
    }
}

void ChunkedEntries::keepUnfinished(StagingArea& staging) const {
    std::set<ChunkName> kept;
    for (const Job& job : jobs_) {
        if (job.installed) {
            continue;
        }
        for (const PlannedChunk& planned : job.plan.chunks) {
            if (planned.origin.kind != ChunkOrigin::Kind::Installed &&
                kept.insert(planned.chunk.name).second) {
                staging.keep(stagedChunkPath(staging_.folder(), planned.chunk.name));
            }
        }
    }
}
