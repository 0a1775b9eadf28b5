// One request over a run of three deltas of a delta file served by a real
// nginx over HTTPS (test CA): the run asked for as one single range with
// the gap between the first two in it, each delta staged exactly; the same
// run cut off once its first delta is in (the transfer dropped, no process
// killed) and asked again from the delta it cut short; and a server that
// ignores ranges, whose whole answer still stages exactly the deltas.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/delta_run_plan.h"
#include "chunks/delta_run_sink.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kKiB = 1024;

// A delta file with a delta of some other file before, between and after
// the three wanted: the first two 16 KiB apart, the last two back to back.
struct ServedDeltas {
    std::string bytes = pseudoRandomBytes(640 * kKiB, 29);
    std::vector<ChosenDelta> chosen = {
        {"update.deltas/run", 40 * kKiB, 150 * kKiB, 0},
        {"update.deltas/run", 206 * kKiB, 200 * kKiB, 0},
        {"update.deltas/run", 406 * kKiB, 120 * kKiB, 0},
    };
    std::string slice(std::size_t delta) const { return bytes.substr(chosen[delta].offset, chosen[delta].length); }
};

class DeltaRunFetch {
public:
    explicit DeltaRunFetch(NginxOptions options = {}) : server_(std::move(options)) {
        fs::create_directories(server_.root() / "update.deltas");
        writeFileBytes(server_.root() / "update.deltas" / "run", served_.bytes);
        fs::permissions(server_.root() / "update.deltas", fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::permissions(server_.root() / "update.deltas" / "run", fs::perms::others_read, fs::perm_options::add);
        setenv("QUORVEL_CA_BUNDLE", server_.caFile().c_str(), 1);
    }

    // The one run the plan makes of the three deltas, as a sink.
    DeltaRunSink planSink() {
        const DeltaRunPlan plan = planDeltaRuns(served_.chosen, DeltaRunLimits{16 * kKiB, 16 * kKiB * kKiB});
        EXPECT_EQ(plan.runs.size(), 1u);
        std::vector<DeltaRunSink::Delta> deltas;
        for (const std::size_t at : plan.runs.front().deltas) {
            const ChosenDelta& chosen = served_.chosen[at];
            deltas.push_back({path(at), chosen.offset, chosen.length});
        }
        return DeltaRunSink(std::move(deltas));
    }

    TransferRequest request(DeltaRunSink& sink) const {
        return TransferRequest{1, server_.httpsUrl() + "update.deltas/run", sink.resumeFrom(), &sink, sink.rangeEnd()};
    }

    // Runs the engine until its one transfer ends, or until stopEarly says so
    // (then the transfer is dropped: empty result).
    template <typename Stop>
    std::optional<TransferResult> fetch(TransferEngine& engine, DeltaRunSink& sink, Stop stopEarly) {
        engine.add(request(sink));
        for (int turn = 0; turn < 3000; ++turn) {
            std::vector<TransferResult> results = engine.run(10ms);
            if (!results.empty()) {
                sink.endAttempt();
                return results.front();
            }
            if (stopEarly()) {
                engine.abandonAll();
                sink.endAttempt();
                return std::nullopt;
            }
        }
        ADD_FAILURE() << "the transfer never ended";
        return std::nullopt;
    }

    void expectAllStaged(const DeltaRunSink& sink) const {
        EXPECT_TRUE(sink.complete());
        for (std::size_t at = 0; at < served_.chosen.size(); ++at) {
            EXPECT_EQ(sink.state(at), DeltaRunSink::State::Staged) << at;
            EXPECT_TRUE(readFileBytes(path(at)) == served_.slice(at)) << at;
        }
    }

    std::string path(std::size_t delta) const { return (staging_.path() / ("d" + std::to_string(delta))).string(); }
    const ServedDeltas& served() const { return served_; }
    NginxServer& server() { return server_; }

private:
    NginxServer server_;
    ServedDeltas served_;
    TempDir staging_;
};

std::string rangeOf(std::uint64_t start, std::uint64_t end) {
    return "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1);
}

}  // namespace

TEST(DeltaRun, ComesInOneRangeAndGoesOnFromTheDeltaACutOffLeft) {
    NginxOptions options;
    options.limitRate = "400k";  // slow enough to be cut off once the first delta is in
    DeltaRunFetch fetch(options);
    ASSERT_TRUE(initTransfers());
    TransferEngine engine(TransferLimits{});
    DeltaRunSink sink = fetch.planSink();
    ASSERT_TRUE(sink.open());
    const std::uint64_t start = fetch.served().chosen.front().offset;
    ASSERT_EQ(sink.resumeFrom(), start);

    const auto cutOff = fetch.fetch(engine, sink, [&] { return sink.state(0) == DeltaRunSink::State::Staged; });
    ASSERT_FALSE(cutOff.has_value());
    EXPECT_EQ(sink.stagedDeltas(), std::vector<std::size_t>{0});
    EXPECT_TRUE(readFileBytes(fetch.path(0)) == fetch.served().slice(0));
    const std::uint64_t resumed = sink.resumeFrom();
    EXPECT_GE(resumed, fetch.served().chosen[1].offset);
    EXPECT_LT(resumed, fetch.served().chosen[2].offset);

    const auto result = fetch.fetch(engine, sink, [] { return false; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->succeeded) << result->errorText;
    EXPECT_FALSE(sink.answeredWhole());
    fetch.expectAllStaged(sink);

    const std::vector<AccessLogEntry> log = fetch.server().awaitAccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    const std::uint64_t end = sink.rangeEnd();
    EXPECT_EQ(log[0].range, rangeOf(start, end));
    EXPECT_EQ(log[1].range, rangeOf(resumed, end));
    EXPECT_EQ(log[1].status, 206);
}

TEST(DeltaRun, AWholeAnswerStagesEachDeltaAsItStreamsBy) {
    NginxOptions options;
    options.ignoreRange = true;
    DeltaRunFetch fetch(options);
    ASSERT_TRUE(initTransfers());
    TransferEngine engine(TransferLimits{});
    DeltaRunSink sink = fetch.planSink();
    ASSERT_TRUE(sink.open());

    const auto result = fetch.fetch(engine, sink, [] { return false; });

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->succeeded) << result->errorText;
    EXPECT_TRUE(sink.answeredWhole());
    fetch.expectAllStaged(sink);
}
