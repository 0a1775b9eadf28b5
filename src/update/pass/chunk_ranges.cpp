// Wanted chunks in, ranges on the engine out; each ended range's segments
// staged, failed or queued again. See chunk_ranges.h.
#include "pass/chunk_ranges.h"

#include <algorithm>

#include "chunks/range_plan.h"
#include "pass/chunk_planning.h"
#include "pass/transfer_log.h"
#include "transfer/retry_policy.h"

struct ChunkRanges::Fetch {
    enum class State { Queued, InFlight, Staged, Failed };
    IndexedChunk chunk;
    std::string url;  // of the packed file its segment is taken from
    State state = State::Queued;
    std::unique_ptr<ChunkSink> sink;
    std::vector<std::size_t> users;  // jobs
};

// One single-range request on a packed file and the chunks it carries.
struct ChunkRanges::Range {
    std::string url;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<ChunkName> chunks;
    std::unique_ptr<RangeSink> sink;
    std::uint64_t requestId = 0;
    int failedAttempts = 0;
    TransferClock::time_point startedAt;
};

namespace {

// Why the range's chunks are not staged, when the answer as a whole is at
// fault (empty otherwise: each chunk's sink then says): a server that sent
// the whole file or other bytes, or the network.
std::string rangeFailure(const TransferResult& result, const RangeSink& sink) {
    if (sink.answeredWhole()) {
        return "the server sent the whole file for a range";
    }
    if (result.rangeRefused) {
        return "the server answered a range with other bytes";
    }
    if (!result.succeeded && !result.refusedBySink) {
        return transferFailureText(result);
    }
    return {};
}

}  // namespace

ChunkRanges::ChunkRanges(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                         const StaleEntrySettings& pass, std::vector<ChunkJob>& jobs)
    : engine_(engine), ids_(ids), staging_(staging), pass_(pass), jobs_(jobs) {}

ChunkRanges::~ChunkRanges() = default;

void ChunkRanges::addJob(std::size_t job) {
    jobOfUrl_.emplace(jobs_[job].entry->url, job);
    for (const PlannedChunk& planned : jobs_[job].plan.chunks) {
        if (planned.origin.kind == ChunkOrigin::Kind::Fetch) {
            want(planned.chunk, job);  // nothing has failed yet
        }
    }
}

ChunkRanges::Want ChunkRanges::want(const IndexedChunk& chunk, std::size_t job) {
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

void ChunkRanges::wantAgain(const IndexedChunk& chunk, std::size_t job) {
    // Only those still queued are asked for; one that failed meanwhile is
    // told by takeFailures().
    if (want(chunk, job) == Want::Known) {
        queue_.push_back(chunk.name);
    }
}

bool ChunkRanges::arrived(const ChunkName& name) const {
    const auto found = fetches_.find(name);
    return found != fetches_.end() && found->second.state == Fetch::State::Staged;
}

bool ChunkRanges::anyLiveUser(const Fetch& fetch) const {
    return std::any_of(fetch.users.begin(), fetch.users.end(), [&](std::size_t job) { return jobs_[job].live(); });
}

bool ChunkRanges::wanted(const Range& range) const {
    return std::any_of(range.chunks.begin(), range.chunks.end(),
                       [&](const ChunkName& name) { return anyLiveUser(fetches_.at(name)); });
}

void ChunkRanges::request() {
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
        start(std::move(range));
    }
}

// The range's chunk sinks made and its request started.
void ChunkRanges::start(Range range) {
    std::vector<RangeSink::Part> parts;
    for (const ChunkName& name : range.chunks) {
        Fetch& fetch = fetches_.at(name);
        fetch.sink = std::make_unique<ChunkSink>(stagedChunkPath(staging_.folder(), name), fetch.chunk);
        parts.push_back(RangeSink::Part{fetch.chunk.packedOffset, fetch.chunk.packedLength, fetch.sink.get()});
    }
    range.sink =
        std::make_unique<RangeSink>(range.start, range.end, std::move(parts), offeredWholeAnswer(range.url));
    range.requestId = ids_.issue(RequestKind::ChunkRange);
    range.startedAt = TransferClock::now();
    TransferRequest request{range.requestId, range.url, range.start, range.sink.get(), range.end};
    requests_.emplace(range.requestId, std::move(range));
    engine_.add(std::move(request));
}

// The queued chunks still wanted, by packed file, into single ranges.
void ChunkRanges::planRanges() {
    std::map<std::string, std::vector<ChunkName>> byFile;
    for (const ChunkName& name : std::exchange(queue_, {})) {
        Fetch& fetch = fetches_.at(name);
        if (fetch.state == Fetch::State::Queued && anyLiveUser(fetch)) {
            fetch.state = Fetch::State::InFlight;
            byFile[fetch.url].push_back(name);
        }
    }
    for (const auto& [url, names] : byFile) {
        planFileRanges(url, names);
    }
}

void ChunkRanges::planFileRanges(const std::string& url, const std::vector<ChunkName>& names) {
    std::vector<PackedSegment> segments;
    for (const ChunkName& name : names) {
        const IndexedChunk& chunk = fetches_.at(name).chunk;
        segments.push_back(PackedSegment{chunk.packedOffset, chunk.packedLength});
    }
    for (const PlannedRange& planned : ::planRanges(segments, kChunkRangeLimits)) {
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

// The whole answer of the unfinished job whose packed file the url is.
WholeAnswer* ChunkRanges::offeredWholeAnswer(const std::string& url) {
    const auto found = jobOfUrl_.find(url);
    return found != jobOfUrl_.end() && jobs_[found->second].live() ? jobs_[found->second].wholeAnswer.get()
                                                                    : nullptr;
}

// The job whose whole file another range of its packed file is taking:
// this range's refusal does not end it, that range's end does.
const ChunkJob* ChunkRanges::wholeAnswerOwner(const Range& range) const {
    const auto found = jobOfUrl_.find(range.url);
    if (!range.sink->answeredWhole() || range.sink->tookWhole() || found == jobOfUrl_.end()) {
        return nullptr;
    }
    const ChunkJob& owner = jobs_[found->second];
    return owner.live() && owner.wholeAnswer && owner.wholeAnswer->taken() ? &owner : nullptr;
}

bool ChunkRanges::handle(const TransferResult& result) {
    const auto found = requests_.find(result.id);
    if (found == requests_.end()) {
        return false;
    }
    Range& range = found->second;
    const bool tookWhole = range.sink->tookWhole();
    if (!result.succeeded && !result.refusedBySink && !result.rangeRefused && wanted(range) && !tookWhole &&
        retry(result, range)) {
        return false;
    }
    if (tookWhole) {
        takeWholeAnswer(range);
    }
    const std::string failure = rangeFailure(result, *range.sink);
    const ChunkJob* spared = wholeAnswerOwner(range);
    for (std::size_t at = 0; at < range.chunks.size(); ++at) {
        chunkArrived(fetches_.at(range.chunks[at]), range.sink->finishPart(at), failure, spared);
    }
    ids_.release(range.requestId);
    requests_.erase(found);
    return true;
}

// Its bytes, whole or cut off, are where the whole-file transfer of the
// entry starts from: that transfer checks them.
void ChunkRanges::takeWholeAnswer(const Range& range) {
    const std::size_t owner = jobOfUrl_.at(range.url);
    const bool kept = jobs_[owner].wholeAnswer->close();
    if (jobs_[owner].live()) {
        failedJobs_.emplace_back(owner, kept ? "the server sent the whole file for a range, "
                                               "which is taken as its transfer"
                                             : "the server sent the whole file for a range");
    }
}

// Asks for a range again where the retry policy says so; true when it will.
bool ChunkRanges::retry(const TransferResult& result, Range& range) {
    const TransferRequest again{range.requestId, range.url, range.start, range.sink.get(), range.end};
    if (!queueRetry(engine_, again, result, range.failedAttempts)) {
        return false;
    }
    logTransferRetry(range.url, result);
    return true;
}

// One chunk of a range that ended: staged, failed, or back in the queue.
void ChunkRanges::chunkArrived(Fetch& fetch, std::string failure, const std::string& rangeFailure,
                               const ChunkJob* spared) {
    if (!rangeFailure.empty()) {
        failure = rangeFailure;
    }
    fetch.sink.reset();
    if (failure.empty()) {
        fetch.state = Fetch::State::Staged;
        for (std::size_t job : fetch.users) {
            jobs_[job].fetched += fetch.chunk.packedLength;
        }
    } else if (anyLiveUser(fetch)) {
        chunkFailed(fetch, "chunk " + chunkNameHex(fetch.chunk.name) + ": " + failure, spared);
    } else {
        fetch.state = Fetch::State::Queued;  // nobody waits; asked again if wanted again
    }
}

void ChunkRanges::chunkFailed(Fetch& fetch, const std::string& reason, const ChunkJob* spared) {
    fetch.state = Fetch::State::Failed;
    for (std::size_t job : fetch.users) {
        if (jobs_[job].live() && &jobs_[job] != spared) {
            failedJobs_.emplace_back(job, reason);
        }
    }
}

std::map<std::size_t, ChunkRanges::Arriving> ChunkRanges::arriving() const {
    std::map<std::size_t, Arriving> byJob;
    for (const auto& [id, range] : requests_) {
        for (const ChunkName& name : range.chunks) {
            const Fetch& fetch = fetches_.at(name);
            const std::uint64_t bytes = fetch.sink ? std::min<std::uint64_t>(fetch.sink->packedBytes(), fetch.chunk.packedLength) : 0;
            for (const std::size_t job : fetch.users) {
                auto [it, added] = byJob.try_emplace(job, Arriving{0, range.startedAt});
                it->second.bytes += bytes;
                it->second.since = std::min(it->second.since, range.startedAt);
            }
        }
    }
    return byJob;
}

void ChunkRanges::abandonUnwanted() {
    for (auto& [id, range] : requests_) {
        if (!wanted(range)) {
            for (const ChunkName& name : range.chunks) {
                fetches_.at(name).sink->abandon();
            }
        }
    }
}
