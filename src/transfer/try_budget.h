#pragma once
// A time budget for a few small fetches the pass waits on (the manifest and
// what comes with it), so an unreachable or silent server costs seconds:
//
//   each try ─► connect and the first byte of the answer within perTry
//     ─► the whole body in by wholeBy
//   a failed try ─► the retry policy's pause ─► tried again only when the
//     whole of the next try, pause included, still ends before the deadline
//
// The body counts too: a trickle that keeps just above the stall rule's
// rate is cut off at wholeBy like a stall, so whatever the server does the
// fetch ends by then. Pure.

#include <algorithm>
#include <chrono>

#include "transfer/retry_policy.h"
#include "transfer/transfer_engine.h"

struct TryBudget {
    std::chrono::milliseconds perTry{0};
    TransferClock::time_point deadline{};  // the last try's answer has begun
    TransferClock::time_point wholeBy{};   // every byte arrived, whatever the rate

    static TryBudget startingAt(TransferClock::time_point start, std::chrono::milliseconds total,
                                std::chrono::milliseconds perTry, std::chrono::milliseconds whole) {
        return TryBudget{perTry, start + total, start + std::max(total, whole)};
    }

    // A try starting then still ends, at the latest, within the budget.
    bool fits(TransferClock::time_point tryStart) const { return tryStart + perTry <= deadline; }

    // The retry policy's decision, refused when the retry would overrun.
    RetryDecision limit(RetryDecision decision, TransferClock::time_point now) const {
        if (decision.retry && !fits(now + decision.pause)) {
            decision.retry = false;
        }
        return decision;
    }

    // The request limited to one try's share, and to the whole budget.
    void applyTo(TransferRequest& request) const {
        request.connectWithin = perTry;
        request.answerWithin = perTry;
        request.endBy = wholeBy;
    }
};
