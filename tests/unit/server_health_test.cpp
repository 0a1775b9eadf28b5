// Whether the server counts as gone, from sequences of transfer outcomes
// and their times, and how many tries the manifest budget allows.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "transfer/retry_policy.h"
#include "transfer/server_health.h"
#include "transfer/transfer_engine.h"
#include "transfer/try_budget.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TransferResult connectionFault(CURLcode code, long status = 0) {
    TransferResult result;
    result.code = code;
    result.httpStatus = status;
    result.errorText = "fault";
    return result;
}

TransferResult answered(long status) {
    TransferResult result;
    result.code = CURLE_HTTP_RETURNED_ERROR;
    result.httpStatus = status;
    result.errorText = "The requested URL returned error";
    return result;
}

TEST(ServerSignOf, ConnectionFaultsAnd5xxFailAnyOtherAnswerWorks) {
    struct Case {
        const char* name;
        TransferResult result;
        ServerSign sign;
    };
    TransferResult succeeded;
    succeeded.succeeded = true;
    succeeded.httpStatus = 200;
    TransferResult corrupt;  // the sink refused the bytes: they came
    corrupt.refusedBySink = true;
    corrupt.code = CURLE_WRITE_ERROR;
    corrupt.httpStatus = 200;
    TransferResult redirect;
    redirect.code = CURLE_OK;
    redirect.httpStatus = 301;
    redirect.errorText = "unexpected response status";
    TransferResult noHandle;
    noHandle.code = CURLE_FAILED_INIT;
    const std::vector<Case> cases = {
        {"succeeded", succeeded, ServerSign::Working},
        {"corrupt stream", corrupt, ServerSign::Working},
        {"404", answered(404), ServerSign::Working},
        {"416", answered(416), ServerSign::Working},
        {"429", answered(429), ServerSign::Working},
        {"redirect", redirect, ServerSign::Working},
        {"500", answered(500), ServerSign::Failing},
        {"503", answered(503), ServerSign::Failing},
        {"599", answered(599), ServerSign::Failing},
        {"refused", connectionFault(CURLE_COULDNT_CONNECT), ServerSign::Failing},
        {"timed out", connectionFault(CURLE_OPERATION_TIMEDOUT), ServerSign::Failing},
        {"reset after the status line", connectionFault(CURLE_RECV_ERROR, 200),
         ServerSign::Failing},
        {"nothing", connectionFault(CURLE_GOT_NOTHING), ServerSign::Failing},
        {"TLS cut off", connectionFault(CURLE_SSL_CONNECT_ERROR), ServerSign::Failing},
        {"no such host", connectionFault(CURLE_COULDNT_RESOLVE_HOST), ServerSign::Failing},
        {"HTTP/2 stream", connectionFault(CURLE_HTTP2_STREAM, 200), ServerSign::Failing},
        {"certificate refused", connectionFault(CURLE_PEER_FAILED_VERIFICATION),
         ServerSign::Neither},
        {"no handle", noHandle, ServerSign::Neither},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serverSignOf(c.result), c.sign) << c.name;
    }
}

// One outcome: its sign, the transfer (a number), its time in seconds.
struct Outcome {
    ServerSign sign;
    std::uint64_t transfer;
    double at;
};

constexpr ServerSign W = ServerSign::Working;
constexpr ServerSign F = ServerSign::Failing;
constexpr ServerSign N = ServerSign::Neither;

TEST(ServerHealth, FailuresAloneFromSeveralTransfersOverTheWindowMakeItUnavailable) {
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        bool unavailable;
    };
    const std::vector<Case> cases = {
        {"nothing yet", {}, false},
        {"every transfer fails for 10 s",
         {{F, 1, 0}, {F, 2, 0.1}, {F, 1, 1}, {F, 2, 3}, {F, 1, 7}, {F, 3, 10}},
         true},
        {"failing for less than the window", {{F, 1, 0}, {F, 2, 0.5}, {F, 3, 9.9}}, false},
        // The retry policy bounds a lone file: it never counts as the server.
        {"one file failing for long", {{F, 1, 0}, {F, 1, 15}, {F, 1, 45}, {F, 1, 75}}, false},
        {"a sign of life in between",
         {{F, 1, 0}, {F, 2, 5}, {W, 3, 6}, {F, 1, 7}, {F, 2, 15.9}},
         false},
        {"the run counts again from the last sign of life",
         {{F, 1, 0}, {W, 3, 6}, {F, 1, 7}, {F, 2, 17}},
         true},
        // One or two 503 with Retry-After: 1, then answers.
        {"a server that recovers",
         {{F, 1, 0}, {F, 2, 0}, {F, 1, 1}, {F, 2, 1}, {W, 1, 2}, {W, 2, 2}, {F, 3, 12}},
         false},
        {"local faults tell nothing", {{F, 1, 0}, {N, 2, 5}, {F, 2, 10}}, true},
        {"a slow link moving bytes", {{F, 1, 0}, {W, 0, 4}, {W, 0, 8}, {F, 2, 11}}, false},
        {"stays unavailable",
         {{F, 1, 0}, {F, 2, 10}, {W, 3, 11}, {W, 3, 12}},
         true},
    };
    for (const Case& c : cases) {
        const Clock::time_point start{};
        ServerHealth health;
        for (const Outcome& outcome : c.outcomes) {
            const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(outcome.at));
            health.note(outcome.sign, outcome.transfer, at);
        }
        EXPECT_EQ(health.unavailable(), c.unavailable) << c.name;
    }
}

// The tries of one manifest file against a server that fails every one,
// each try failing after its own time: where they start, and when the
// last one ends.
TEST(TryBudget, RetriesStopWhenTheNextWouldEndPastTheBudget) {
    struct Case {
        const char* name;
        TransferResult result;
        std::chrono::milliseconds eachTryTakes;
        std::vector<double> tryStarts;  // seconds
        double lastEnds;
    };
    const TransferResult dropped = connectionFault(CURLE_OPERATION_TIMEDOUT);
    const TransferResult refused = connectionFault(CURLE_COULDNT_CONNECT);
    TransferResult busy = answered(503);
    busy.retryAfter = 30s;
    const std::vector<Case> cases = {
        // Connection attempts unanswered, or an answer that never begins:
        // each try ends at its own limit.
        {"silent", dropped, 4s, {0, 5, 11}, 15},
        // Refused at once: the retry policy's pauses alone.
        {"refused", refused, 0s, {0, 1, 3, 7}, 7},
        {"busy for 30 s", busy, 0s, {0}, 0},
        // A little late every time: still three tries.
        {"silent, each try late", dropped, 4300ms, {0, 5.3, 11.6}, 15.9},
    };
    const TryBudget budget = TryBudget::startingAt(Clock::time_point{}, 16s, 4s, 45s);
    for (const Case& c : cases) {
        std::vector<double> starts;
        Clock::time_point at{};
        Clock::time_point ended{};
        for (int failed = 0;;) {
            starts.push_back(std::chrono::duration<double>(at.time_since_epoch()).count());
            ended = at + c.eachTryTakes;
            const RetryDecision decision = budget.limit(decideRetry(c.result, ++failed), ended);
            if (!decision.retry) {
                break;
            }
            at = ended + decision.pause;
        }
        EXPECT_EQ(starts, c.tryStarts) << c.name;
        EXPECT_EQ(std::chrono::duration<double>(ended.time_since_epoch()).count(), c.lastEnds)
            << c.name;
    }
}

TEST(TryBudget, EveryTryIsLimitedToItsShareAndTheWholeToTheBudget) {
    const Clock::time_point start = Clock::time_point{} + 100s;
    const TryBudget budget = TryBudget::startingAt(start, 16s, 4s, 45s);
    TransferRequest request;
    budget.applyTo(request);
    EXPECT_EQ(request.connectWithin, 4s);
    EXPECT_EQ(request.answerWithin, 4s);
    // Body included, however slowly it comes: a trickle ends here too.
    EXPECT_EQ(request.endBy, start + 45s);
    // Never before the last try could have begun.
    EXPECT_EQ(TryBudget::startingAt(start, 16s, 4s, 10s).wholeBy, start + 16s);
}

}  // namespace
