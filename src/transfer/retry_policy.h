#pragma once
// Which failed transfers are tried again, and after how long, and the one
// way they are. The decision is a pure function of the outcome and the
// attempt number, so the whole policy is a table test: transient faults (a connection refused, reset or timed out,
// a stall, HTTP 408, 429, 500, 502, 503, 504) are retried up to kMaxRetries
// times with a growing pause, or the server's Retry-After up to a cap;
// everything else is final.
//
//   failed result ─► decideRetry (attempt count, Retry-After) ─► within the
//     request's time budget, if it has one ─► queueRetry: the same request
//     back on the engine after the pause, or the failure stays
//   a range the server refused ─► retryAtOnce: tried from the start, within
//     the same count

#include <chrono>

#include "transfer/transfer_engine.h"

namespace retryPolicy {
inline constexpr int kMaxRetries = 3;
inline constexpr std::chrono::seconds kFirstPause{1};
inline constexpr std::chrono::seconds kLongestRetryAfter{30};
}  // namespace retryPolicy

struct RetryDecision {
    bool retry = false;
    std::chrono::milliseconds pause{0};
};

// failedAttempts counts the attempts that failed so far, this one included.
RetryDecision decideRetry(const TransferResult& result, int failedAttempts);

// True for the faults a later attempt may not meet.
bool isTransientFailure(const TransferResult& result);

struct TryBudget;

// The one way a failed request is asked for again: the failure counted in
// failedAttempts, the policy asked (and the budget, when there is one), and
// the request queued on the engine after the pause. True when it was.
bool queueRetry(TransferEngine& engine, TransferRequest request, const TransferResult& result,
                int& failedAttempts, const TryBudget* budget = nullptr);

// A request the server answered with other bytes than asked, tried again
// at once in another way: the failure counted, true while the policy's
// limit allows another try.
bool retryAtOnce(int& failedAttempts);
