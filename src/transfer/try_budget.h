#pragma once
// A time budget for a few small fetches the pass waits on (the manifest and
// what comes with it), so an unreachable or silent server costs seconds:
//
//   each try ─► connect and the first byte of the answer within perTry
//   a failed try ─► the retry policy's pause ─► tried again only when the
//     whole of the next try, pause included, still ends before the deadline
//
// The body of an answer that has begun is not limited: a server that
// answers slowly but steadily is never cut off by the budget. Pure.

#include <chrono>

#include "transfer/retry_policy.h"
#include "transfer/transfer_engine.h"

struct TryBudget {
    std::chrono::milliseconds perTry{0};
    TransferClock::time_point deadline{};

    static TryBudget startingAt(TransferClock::time_point start, std::chrono::milliseconds total,
                                std::chrono::milliseconds perTry) {
        return TryBudget{perTry, start + total};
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

    // The request limited to one try's share.
    void applyTo(TransferRequest& request) const {
        request.connectWithin = perTry;
        request.answerWithin = perTry;
    }
};
