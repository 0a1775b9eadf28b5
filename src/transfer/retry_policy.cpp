// A failed result and its attempt count in, a decision (and a request
// queued again) out.
#include "transfer/retry_policy.h"

#include <algorithm>
#include <utility>

#include "transfer/try_budget.h"

bool isTransientFailure(const TransferResult& result) {
    // A result the sink refused is final, even though the transfer itself may have failed.
    if (result.succeeded || result.refusedBySink) {
        return false;
    }
    switch (result.code) {
    // An HTTP error is retried only for the six statuses listed; any other status is final.
    case CURLE_HTTP_RETURNED_ERROR:
        switch (result.httpStatus) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
        }
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // also a stall below the speed limit
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:  // a reset in the middle of the handshake
        return true;
    default:
        return false;
    }
}

RetryDecision decideRetry(const TransferResult& result, int failedAttempts) {
    RetryDecision decision;
    // The count includes this failure, so failures 1 to 3 are retried and the fourth ends it.
    if (failedAttempts > retryPolicy::kMaxRetries || !isTransientFailure(result)) {
        return decision;
    }
    decision.retry = true;
    // The server's Retry-After replaces the doubling, capped at 30 s; 0 is kept and means no
    // pause.
    if (result.retryAfter) {
        decision.pause = std::min<std::chrono::milliseconds>(*result.retryAfter,
                                                             retryPolicy::kLongestRetryAfter);
        return decision;
    }
    // 1 s, 2 s, 4 s.
    const int doublings = std::clamp(failedAttempts - 1, 0, 10);
    decision.pause = std::chrono::milliseconds(retryPolicy::kFirstPause) * (1 << doublings);
    return decision;
}

bool queueRetry(TransferEngine& engine, TransferRequest request, const TransferResult& result,
                int& failedAttempts, const TryBudget* budget) {
    // The failure is counted before deciding, even when no retry follows.
    RetryDecision decision = decideRetry(result, ++failedAttempts);
    const TransferClock::time_point now = TransferClock::now();
    if (budget != nullptr) {
        // The budget gets the policy's decision and may change it.
        decision = budget->limit(decision, now);
    }
    if (!decision.retry) {
        return false;
    }
    engine.add(std::move(request), now + decision.pause);
    return true;
}

bool retryAtOnce(int& failedAttempts) {
    // This shares failedAttempts with queueRetry, so both kinds of retry draw on the same limit of
    // 3.
    return ++failedAttempts <= retryPolicy::kMaxRetries;
}
