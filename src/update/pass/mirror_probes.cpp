// The other mirrors' statements fetched at once, read once all ended. See
// mirror_probes.h.
#include "pass/mirror_probes.h"

#include <algorithm>
#include <cstdio>

#include "pass/signed_release.h"
#include "pass/small_files.h"
#include "transfer/try_budget.h"

namespace {

constexpr std::chrono::milliseconds kLoopWait{100};

}  // namespace

MirrorProbes::~MirrorProbes() {
    // A pass that stopped before finishing them: nothing may write into
    // the sinks once they are gone.
    if (running()) {
        engine_.abandonAll();
    }
    for (const Probe& probe : probes_) {
        std::remove(probe.path.c_str());
    }
}

void MirrorProbes::start(const MirrorList& mirrors) {
    const TryBudget budget =
        TryBudget::startingAt(TransferClock::now(), SmallFiles::kManifestTry, SmallFiles::kManifestTry,
                              SmallFiles::kManifestTry);
    for (std::size_t at = 1; at < mirrors.size(); ++at) {
        Probe probe;
        probe.mirror = at;
        probe.path = std::string(kFetchedReleaseStatement) + "." + std::to_string(at);
        probe.sink = std::make_unique<FileSink>(probe.path, kMaxReleaseStatementSize);
        if (!probe.sink->open()) {
            continue;  // this mirror stays unknown
        }
        probe.id = ids_.issue(RequestKind::SmallFile);
        TransferRequest request{probe.id, mirrors.url(at) + kReleaseStatementName, 0, probe.sink.get()};
        budget.applyTo(request);
        request.decodeContent = true;
        engine_.add(request);
        probes_.push_back(std::move(probe));
    }
}

void MirrorProbes::take(std::vector<TransferResult>& results) {
    std::erase_if(results, [this](const TransferResult& result) {
        for (Probe& probe : probes_) {
            if (probe.id == result.id && !probe.ended) {
                probe.ended = true;
                probe.arrived = result.succeeded && probe.sink->close();
                ids_.release(probe.id);
                return true;
            }
        }
        return false;
    });
}

bool MirrorProbes::running() const {
    return std::any_of(probes_.begin(), probes_.end(), [](const Probe& probe) { return !probe.ended; });
}

void MirrorProbes::finish(const std::string& channel) {
    // A result a fetch in between did not hand over is lost with its
    // transfer: an idle engine has none left to wait for.
    while (running() && !engine_.idle()) {
        std::vector<TransferResult> results = engine_.run(kLoopWait);
        take(results);
    }
    for (Probe& probe : probes_) {
        ReleaseStatement statement;
        if (probe.arrived && readChannelStatement(probe.path, channel, statement, true)) {
            probe.statement = std::move(statement);
        }
        std::remove(probe.path.c_str());
    }
}

std::optional<ReleaseStatement> MirrorProbes::statementOf(std::size_t at) const {
    for (const Probe& probe : probes_) {
        if (probe.mirror == at) {
            return probe.statement;
        }
    }
    return std::nullopt;
}
