// Chosen deltas in, runs planned and asked for a few at a time; each
// delta handed on as it is staged, or failed with its run. See
// delta_runs.h.
#include "pass/delta_runs.h"

#include <algorithm>

#include "pass/transfer_log.h"
#include "transfer/retry_policy.h"

// One single-range request over neighbouring deltas of one delta file.
struct DeltaRuns::Run {
    std::string url;
    std::vector<std::size_t> deltas;  // by offset
    std::unique_ptr<DeltaRunSink> sink;
    std::size_t handedOn = 0;  // deltas [0, handedOn) staged or failed, and told
    std::uint64_t requestId = 0;
    int failedAttempts = 0;
    bool ended = false;
    TransferClock::time_point startedAt;
};

namespace {

std::string runFailureText(const TransferResult& result) {
    if (result.rangeRefused || (result.refusedBySink && result.bodyBytes == 0)) {
        return "the server answered the range with other bytes";
    }
    if (result.refusedBySink) {
        return "the bytes could not be staged";
    }
    return transferFailureText(result);
}

}  // namespace

DeltaRuns::DeltaRuns(TransferEngine& engine, RequestIds& ids, int maxInFlight, std::vector<DeltaFetch> deltas,
                     const DeltaRunLimits& limits)
    : engine_(engine), ids_(ids), window_(static_cast<std::size_t>(std::max(1, maxInFlight))),
      deltas_(std::move(deltas)) {
    plan(limits);
}

DeltaRuns::~DeltaRuns() = default;

void DeltaRuns::place(Run& run) {
    for (std::size_t at = 0; at < run.deltas.size(); ++at) {
        placeOf_[run.deltas[at]] = {&run, at};
    }
}

void DeltaRuns::plan(const DeltaRunLimits& limits) {
    std::vector<ChosenDelta> chosen;
    chosen.reserve(deltas_.size());
    for (const DeltaFetch& delta : deltas_) {
        chosen.push_back(ChosenDelta{delta.url, delta.offset, delta.length, delta.stagedBefore});
    }
    placeOf_.assign(deltas_.size(), {nullptr, 0});
    DeltaRunPlan planned = planDeltaRuns(chosen, limits);
    stagedBefore_ = std::move(planned.staged);
    for (DeltaRun& run : planned.runs) {
        auto made = std::make_unique<Run>();
        made->url = deltas_[run.deltas.front()].url;
        made->deltas = std::move(run.deltas);
        place(*made);
        waiting_.push_back(made.get());
        runs_.push_back(std::move(made));
    }
}

// A delta file's runs go one at a time until its server is known to
// honour ranges: one that answers whole would send the whole file for each.
bool DeltaRuns::mayStart(const Run& run) const {
    const auto known = answers_.find(run.url);
    if (known != answers_.end() && known->second == Answers::Ranges) {
        return true;
    }
    return std::none_of(requests_.begin(), requests_.end(),
                        [&](const auto& request) { return request.second->url == run.url; });
}

void DeltaRuns::request() {
    for (auto at = waiting_.begin(); at != waiting_.end() && requests_.size() < window_;) {
        if (!mayStart(**at)) {
            ++at;
            continue;
        }
        Run& run = **at;
        at = waiting_.erase(at);
        start(run);
    }
}

// The run's sink made and its request started; what an earlier pass
// staged of its first delta is where it resumes.
void DeltaRuns::start(Run& run) {
    std::vector<DeltaRunSink::Delta> parts;
    for (const std::size_t delta : run.deltas) {
        parts.push_back(DeltaRunSink::Delta{deltas_[delta].stagedPath, deltas_[delta].offset, deltas_[delta].length});
    }
    run.sink = std::make_unique<DeltaRunSink>(std::move(parts));
    run.startedAt = TransferClock::now();
    if (!run.sink->open()) {
        fail(run, "its bytes could not be staged");
        return;
    }
    handOn(run);
    if (run.sink->complete()) {
        run.ended = true;
        return;
    }
    run.requestId = ids_.issue(RequestKind::DeltaRange);
    requests_.emplace(run.requestId, &run);
    ++runsStarted_;
    engine_.add(TransferRequest{run.requestId, run.url, run.sink->resumeFrom(), run.sink.get(), run.sink->rangeEnd()});
}

// Deltas ended since the last look, in order: staged ones to be rebuilt,
// failed ones (the sink could not write them) to fall back.
void DeltaRuns::handOn(Run& run) {
    while (run.handedOn < run.deltas.size() && run.sink->state(run.handedOn) != DeltaRunSink::State::Pending) {
        const std::size_t delta = run.deltas[run.handedOn];
        if (run.sink->state(run.handedOn) == DeltaRunSink::State::Staged) {
            staged_.push_back(delta);
        } else {
            failures_.push_back(DeltaRunFailure{{delta}, "its bytes could not be staged"});
        }
        ++run.handedOn;
    }
}

void DeltaRuns::look() {
    for (auto& [id, run] : requests_) {
        handOn(*run);
        if (run->sink->answerBegun() && run->sink->answeredWhole()) {
            learnAnswer(run->url, true);
        }
    }
}

void DeltaRuns::learnAnswer(const std::string& url, bool whole) {
    Answers& known = answers_[url];
    if (known != Answers::Unknown) {
        return;
    }
    known = whole ? Answers::Whole : Answers::Ranges;
    if (whole) {
        joinWaitingRuns(url);
    }
}

// The server sends the whole delta file for any range: every run of it
// still waiting becomes one, served by one more whole answer.
void DeltaRuns::joinWaitingRuns(const std::string& url) {
    Run* joined = nullptr;
    for (auto at = waiting_.begin(); at != waiting_.end();) {
        if ((*at)->url != url) {
            ++at;
            continue;
        }
        if (joined == nullptr) {
            joined = *at++;
            continue;
        }
        joined->deltas.insert(joined->deltas.end(), (*at)->deltas.begin(), (*at)->deltas.end());
        (*at)->deltas.clear();
        (*at)->ended = true;
        at = waiting_.erase(at);
    }
    if (joined != nullptr) {
        std::sort(joined->deltas.begin(), joined->deltas.end(),
                  [&](std::size_t a, std::size_t b) { return deltas_[a].offset < deltas_[b].offset; });
        place(*joined);
    }
}

bool DeltaRuns::handle(const TransferResult& result) {
    const auto found = requests_.find(result.id);
    if (found == requests_.end()) {
        return false;
    }
    Run& run = *found->second;
    // A run from offset 0 answered whole looks like a range to its sink:
    // the status tells.
    if (result.httpStatus == 200 || result.httpStatus == 206) {
        learnAnswer(run.url, result.httpStatus == 200);
    }
    run.sink->endAttempt();
    handOn(run);
    const bool retryable = !result.succeeded && !result.refusedBySink && !result.rangeRefused;
    if (!run.sink->complete() && retryable && retry(result, run)) {
        return true;
    }
    requests_.erase(found);
    ids_.release(run.requestId);
    if (!run.sink->complete()) {
        fail(run, result.succeeded ? "the range arrived short" : runFailureText(result));
    }
    run.ended = true;
    return true;
}

// Asks again from the first delta not staged, where the retry policy says so.
bool DeltaRuns::retry(const TransferResult& result, Run& run) {
    const TransferRequest again{run.requestId, run.url, run.sink->resumeFrom(), run.sink.get(), run.sink->rangeEnd()};
    if (!queueRetry(engine_, again, result, run.failedAttempts)) {
        return false;
    }
    logTransferRetry(run.url, result);
    return true;
}

// Every delta of the run not yet told fails with it.
void DeltaRuns::fail(Run& run, const std::string& reason) {
    DeltaRunFailure failure{{}, reason};
    for (; run.handedOn < run.deltas.size(); ++run.handedOn) {
        failure.deltas.push_back(run.deltas[run.handedOn]);
    }
    if (!failure.deltas.empty()) {
        failures_.push_back(std::move(failure));
    }
    run.ended = true;
}

bool DeltaRuns::idle() const { return waiting_.empty() && requests_.empty() && !hasNews(); }

void DeltaRuns::addArriving(std::vector<Arriving>& arriving) const {
    for (const auto& [id, run] : requests_) {
        if (run->handedOn < run->deltas.size()) {
            const std::size_t delta = run->deltas[run->handedOn];
            arriving.push_back(Arriving{delta, fetchedNow(delta), run->startedAt});
        }
    }
}

std::uint64_t DeltaRuns::fetchedNow(std::size_t delta) const {
    const auto& [run, at] = placeOf_[delta];
    if (run == nullptr || !run->sink) {
        return 0;
    }
    const std::uint64_t staged = run->sink->staged(at);
    const std::uint64_t before = deltas_[delta].stagedBefore;
    return staged >= before ? staged - before : staged;
}
