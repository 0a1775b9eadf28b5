#pragma once
// Which failed transfers are tried again, and after how long. A pure
// function of the outcome and the attempt number, so the whole policy is a
// table test: transient faults (a connection refused, reset or timed out,
// a stall, HTTP 408, 429, 500, 502, 503, 504) are retried up to kMaxRetries
// times with a growing pause, or the server's Retry-After up to a cap;
// everything else is final.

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
