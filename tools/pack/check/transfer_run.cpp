// Requests ─► the engine ─► results: transient faults re-added after the
// policy's pause, the rest handed on once.
#include "check/transfer_run.h"

#include <map>

#include "base/log_text.h"
#include "base/text.h"
#include "transfer/retry_policy.h"

namespace pack {

namespace {

// The wait handed to engine.run on each pass of the loop below; tick is called once after every
// pass, whether or not a transfer ended in it.
constexpr std::chrono::milliseconds kLoopWait{100};

}  // namespace

void runToEnd(TransferEngine& engine, std::vector<TransferRequest> requests,
              const std::function<void(const TransferResult&)>& ended,
              const std::function<void()>& tick) {
    // Each request is kept with its failure count so a retry can add the very same request again
    // and decideRetry sees how many attempts have failed.
    struct Pending {
        TransferRequest request;
        int failed = 0;
    };
    // Keyed by request id, which is how results are matched; a duplicate id overwrites the earlier
    // entry, so only one result for that id is ever handed to ended.
    std::map<std::uint64_t, Pending> pending;
    for (TransferRequest& request : requests) {
        engine.add(request);
        pending[request.id] = Pending{std::move(request), 0};
    }
    while (!pending.empty()) {
        for (const TransferResult& result : engine.run(kLoopWait)) {
            auto it = pending.find(result.id);
            // A result whose id is no longer pending has already been handed on, so it is dropped.
            if (it == pending.end()) {
                continue;
            }
            if (!result.succeeded) {
                // The count is raised before the decision, so the first failure is judged as
                // attempt 1, the second as 2, and so on.
                const RetryDecision decision = decideRetry(result, ++it->second.failed);
                if (decision.retry) {
                    // A retried request stays in pending with its start put off by the policy's
                    // pause, so the loop keeps running until it ends for good.
                    engine.add(it->second.request, TransferClock::now() + decision.pause);
                    continue;
                }
            }
            // Reached on success or on a failure not to be retried: ended sees each request
            // exactly once, and the loop ends when the map is empty.
            ended(result);
            pending.erase(it);
        }
        if (tick) {
            tick();
        }
    }
}

// The cases are tried in order: a refused coding, a redirect, any other status of 300 or more,
// then a transport error. For example status 404 with no redirect gives "HTTP 404", and status 0
// gives only libcurl's text.
std::string failureText(const TransferResult& result) {
    const std::string status = "HTTP " + decimalText(result.httpStatus);
    if (result.codingRefused) {
        return "served with Content-Encoding " + loggedText(result.contentCoding, kQuotedTextBytes) +
               ": the updater refuses it";
    }
    if (!result.redirectUrl.empty()) {
        return status + " redirect to " + loggedText(result.redirectUrl, kQuotedTextBytes) +
               ": the updater does not follow redirects";
    }
    if (result.httpStatus >= 300) {
        return status;
    }
    return "transfer failed: " + loggedText(result.errorText, kQuotedTextBytes) +
           (result.httpStatus > 0 ? " (" + status + ")" : "");
}

}  // namespace pack
