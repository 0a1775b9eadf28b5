// The small parts the pass's transfers share: request ids by kind, the
// installs held back while an assembly reads, and the one way a failed
// request is queued again.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "pass/held_installs.h"
#include "pass/request_ids.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_session.h"
#include "transfer/try_budget.h"

// Five ids, WholeFile taken twice, must all differ, and each maps back to the kind that took it.
TEST(RequestIds, EachIdNamesTheKindThatTookItUntilReleased) {
    RequestIds ids;
    const RequestKind kinds[] = {RequestKind::WholeFile, RequestKind::ChunkRange, RequestKind::DeltaRange,
                                 RequestKind::SmallFile, RequestKind::WholeFile};
    std::set<std::uint64_t> issued;
    for (const RequestKind kind : kinds) {
        const std::uint64_t id = ids.issue(kind);
        EXPECT_TRUE(issued.insert(id).second) << "id " << id << " issued twice";
        EXPECT_EQ(ids.kindOf(id), kind);
    }
    // The smallest id is released.
    const std::uint64_t released = *issued.begin();
    ids.release(released);
    EXPECT_FALSE(ids.kindOf(released).has_value());
    // A released id is not handed out again.
    EXPECT_NE(ids.issue(RequestKind::ChunkRange), released);  // never handed out again
    // Id 0 is never given a kind.
    EXPECT_FALSE(ids.kindOf(0).has_value());
}

TEST(HeldInstalls, AFileWaitsUntilNoAssemblyReadsItsInstalledCopy) {
    HeldInstalls held;
    // Assembly indexes 0 and 1 refer to these names in order. Both assemblies read a.dat, and only
    // the second reads b.dat.
    held.setSources({"a.dat", "b.dat"});
    held.startReading({0});
    held.startReading({0, 1});
    const VerifiedFile a{".quorvel/a.new", "a.dat", 1, {}, 0, {}};
    const VerifiedFile b{".quorvel/b.new", "b.dat", 1, {}, 0, {}};
    const VerifiedFile c{".quorvel/c.new", "c.dat", 1, {}, 0, {}};
    // hold takes a verified file only while some assembly still reads its installed copy, and
    // returns false otherwise.
    EXPECT_TRUE(held.hold(a));
    EXPECT_TRUE(held.hold(b));
    EXPECT_FALSE(held.hold(c));  // no assembly reads it
    EXPECT_TRUE(held.stopReading({0}).empty());  // a.dat is still read by the other
    // Once no assembly reads them, the held files come back in the order they were held, and
    // nothing stays held.
    const std::vector<VerifiedFile> released = held.stopReading({0, 1});
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].name, "a.dat");
    EXPECT_EQ(released[1].name, "b.dat");
    EXPECT_TRUE(held.empty());
}

TEST(QueueRetry, QueuesOnlyWhatThePolicyAndTheBudgetAllow) {
    // Transfers are set up before any TransferEngine is built.
    ASSERT_TRUE(initTransfers());
    TransferResult transient;
    // A failed connection is the transient case; an HTTP 404 is the final one.
    transient.code = CURLE_COULDNT_CONNECT;
    TransferResult final;
    final.code = CURLE_HTTP_RETURNED_ERROR;
    final.httpStatus = 404;
    // The test expects this budget to be already used up when queueRetry checks it.
    const TryBudget spent = TryBudget::startingAt(TransferClock::now(), std::chrono::seconds(0), std::chrono::seconds(4),
                                                   std::chrono::seconds(4));
    struct Case {
        const char* name;
        const TransferResult* result;
        int failedBefore;
        const TryBudget* budget;
        bool queued;
    };
    const Case cases[] = {
        {"transient", &transient, 0, nullptr, true},
        {"transient, tries used up", &transient, retryPolicy::kMaxRetries, nullptr, false},
        {"final", &final, 0, nullptr, false},
        {"transient, budget spent", &transient, 0, &spent, false},
    };
    for (const Case& c : cases) {
        // A new engine for each case, so idle() shows only what that case queued.
        TransferEngine engine(TransferLimits{});
        int failed = c.failedBefore;
        EXPECT_EQ(queueRetry(engine, TransferRequest{1, "https://127.0.0.1:9/a", 0, nullptr}, *c.result, failed,
                             c.budget),
                  c.queued)
            << c.name;
        // The failure count goes up by one whether or not a retry is queued.
        EXPECT_EQ(failed, c.failedBefore + 1) << c.name;
        EXPECT_EQ(!engine.idle(), c.queued) << c.name;
    }
    int atOnce = retryPolicy::kMaxRetries - 1;
    // One below kMaxRetries, the first call is allowed. The test expects the same counter to be
    // refused on the second call.
    EXPECT_TRUE(retryAtOnce(atOnce));
    EXPECT_FALSE(retryAtOnce(atOnce));
}
