// The rate cap against a real nginx: one budget shared by every transfer
// in flight, shown by the engine's own count of body bytes against the
// cap's clock held still and moved on by the test (no timing is asserted);
// the stall rule under the cap (outcomes only); and capped passes of the
// console program, which complete, and a refused --max-rate.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/log_reading.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "transfer/transfer_engine.h"
#include "transfer/transfer_session.h"

using namespace std::chrono_literals;

namespace {

// The cap's clock, moved only by the test.
std::atomic<std::int64_t> heldClockNanoseconds{0};
RateClock::time_point heldClock() {
    return RateClock::time_point(std::chrono::nanoseconds(heldClockNanoseconds.load()));
}
void moveHeldClock(std::chrono::nanoseconds by) { heldClockNanoseconds += by.count(); }

class CountingSink : public TransferSink {
public:
    bool begin(std::uint64_t offset) override { return offset == 0; }
    bool write(const unsigned char* data, std::size_t size) override {
        bytes_.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

constexpr std::uint64_t kRate = 64 * 1024;
// What the cap lets through with no time passing: the quarter second it
// saves up, and the one piece taken on credit (libcurl hands a held piece
// back in parts of at most CURL_MAX_WRITE_SIZE).
constexpr std::uint64_t kSaved = kRate / 4;
constexpr std::uint64_t kCredit = CURL_MAX_WRITE_SIZE;
constexpr int kFiles = 4;
constexpr std::size_t kFileSize = 512 * 1024;

class SharedCap : public ::testing::TestWithParam<bool> {
protected:
    SharedCap() : server_(options()) {
        for (int i = 0; i < kFiles; ++i) {
            files_.push_back(pseudoRandomBytes(kFileSize, static_cast<std::uint32_t>(i + 1)));
            const std::filesystem::path file = server_.root() / ("f" + std::to_string(i));
            writeFileBytes(file, files_.back());
            std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
        }
        setenv("QUORVEL_CA_BUNDLE", server_.caFile().c_str(), 1);
    }

    NginxOptions options() const {
        NginxOptions options;
        options.http2 = GetParam();
        return options;
    }

    // The body bytes the engine counted for each transfer: those in
    // flight, and those ended.
    std::uint64_t counted(const TransferEngine& engine) const {
        std::uint64_t total = ended_;
        for (const TransferProgress& transfer : engine.progress()) {
            total += transfer.received;
        }
        return total;
    }

    // Runs the engine until what it counted reaches atLeast (or a bound of
    // turns passes), and returns the count.
    std::uint64_t runUntil(TransferEngine& engine, std::uint64_t atLeast) {
        for (int turn = 0; turn < 3000 && counted(engine) < atLeast; ++turn) {
            take(engine.run(10ms));
        }
        return counted(engine);
    }

    void take(const std::vector<TransferResult>& results) {
        for (const TransferResult& result : results) {
            EXPECT_TRUE(result.succeeded) << result.errorText;
            ended_ += result.bodyBytes;
            ++endedCount_;
        }
    }

    NginxServer server_;
    std::vector<std::string> files_;
    CountingSink sinks_[kFiles];
    std::uint64_t ended_ = 0;
    int endedCount_ = 0;
};

TEST_P(SharedCap, EveryTransferInFlightDrawsOnOneBudget) {
    ASSERT_TRUE(initTransfers());
    TransferLimits limits;
    limits.maxBytesPerSecond = kRate;
    limits.rateClock = &heldClock;
    TransferEngine engine(limits);
    ASSERT_EQ(engine.inFlightLimit(), static_cast<std::size_t>(kFiles));  // 16 KiB/s each at least
    const std::string base = server_.httpsUrl();
    for (int i = 0; i < kFiles; ++i) {
        TransferRequest request;
        request.id = static_cast<std::uint64_t>(i);
        request.url = base + "f" + std::to_string(i);
        request.sink = &sinks_[i];
        engine.add(request);
    }

    // The clock held still: four transfers together get what is saved up,
    // however long they run.
    std::uint64_t total = runUntil(engine, kSaved);
    for (int turn = 0; turn < 50; ++turn) {
        take(engine.run(10ms));
    }
    total = counted(engine);
    EXPECT_GE(total, kSaved);
    EXPECT_LE(total, kSaved + kCredit);

    // One second on, a quarter at a time (the most the cap saves up): one
    // second's worth more in all, not one per transfer.
    for (std::uint64_t quarter = 1; quarter <= 4; ++quarter) {
        moveHeldClock(250ms);
        runUntil(engine, kSaved + quarter * kRate / 4);
    }
    for (int turn = 0; turn < 50; ++turn) {
        take(engine.run(10ms));
    }
    total = counted(engine);
    EXPECT_GE(total, kSaved + kRate);
    EXPECT_LE(total, kSaved + kRate + kCredit);
    // Each transfer on a connection of its own takes its turn.
    for (const TransferProgress& transfer : engine.progress()) {
        EXPECT_GT(transfer.received, 0u) << "transfer " << transfer.id << " got no share";
        EXPECT_GT(transfer.heldByCap.count(), 0) << "transfer " << transfer.id;
    }

    // Time moving on: the capped transfers complete, byte for byte.
    for (int turn = 0; turn < 3000 && endedCount_ < kFiles; ++turn) {
        moveHeldClock(1s);
        take(engine.run(10ms));
    }
    ASSERT_EQ(endedCount_, kFiles);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(sinks_[i].bytes() == files_[static_cast<std::size_t>(i)]) << "file " << i;
    }
    // No connection shared, HTTP/2 or not: a held transfer stops its own.
    std::set<long long> connections;
    for (const AccessLogEntry& request : server_.awaitAccessLog(kFiles)) {
        EXPECT_EQ(request.protocol, GetParam() ? "HTTP/2.0" : "HTTP/1.1");
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), static_cast<std::size_t>(kFiles));
}

// One transfer of f0 under a cap of kRate with a stall rule of stallRate
// over 2 s, on a server sending at serverRate (empty: as fast as it can).
TransferResult cappedTransferWithStallRule(const std::string& serverRate, long stallRate) {
    NginxOptions options;
    options.limitRate = serverRate;
    NginxServer server(options);
    const std::filesystem::path file = server.root() / "f0";
    writeFileBytes(file, pseudoRandomBytes(192 * 1024, 7));
    std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    setenv("QUORVEL_CA_BUNDLE", server.caFile().c_str(), 1);
    EXPECT_TRUE(initTransfers());
    TransferLimits limits;
    limits.maxBytesPerSecond = kRate;
    limits.stallBytesPerSecond = stallRate;
    limits.stallSeconds = 2;
    TransferEngine engine(limits);
    CountingSink sink;
    engine.add(TransferRequest{1, server.httpsUrl() + "f0", 0, &sink});
    for (int turn = 0; turn < 3000; ++turn) {
        std::vector<TransferResult> results = engine.run(10ms);
        if (!results.empty()) {
            return results.front();
        }
    }
    ADD_FAILURE() << "the transfer never ended";
    return {};
}

// Slower than the stall rule asks, because the cap holds it: progressing.
TEST(CappedStall, AStreamTheCapHoldsIsNeverTakenForStalled) {
    const TransferResult result = cappedTransferWithStallRule("", 4 * static_cast<long>(kRate));
    EXPECT_TRUE(result.succeeded) << result.errorText;
    EXPECT_EQ(result.bodyBytes, 192u * 1024);
}

// Slower because the server is: stalled, cap or not.
TEST(CappedStall, AStreamTheServerHoldsBackIsStalledAsWithoutTheCap) {
    const TransferResult result = cappedTransferWithStallRule("8k", static_cast<long>(kRate) / 2);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(result.errorText, "Operation too slow. Less than 32768 bytes/sec transferred the last 2 seconds");
}

// The console program with --max-rate: the pass completes under the cap.
TEST(CappedPass, CompletesWithEveryFileInstalled) {
    NginxServer server;
    UpdateDirectory site(server.root());
    std::vector<std::string> contents;
    for (std::uint32_t i = 0; i < 6; ++i) {
        contents.push_back(pseudoRandomBytes(96 * 1024 + i, i + 11));
        site.add("maps/m" + std::to_string(i) + ".dat", contents.back());
    }
    site.add("readme.txt", "capped\n");
    site.write();
    Installation game;
    game.installClientStub();

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), {"--max-rate", "256k"});

    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_EQ(game.logMessages(), std::vector<std::string>{});
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_TRUE(game.read("maps/m" + std::to_string(i) + ".dat") == contents[i]) << i;
    }
    EXPECT_EQ(game.read("readme.txt"), "capped\n");
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "vask.exe did not run";
}

// A rate that is not one: told, nothing asked of the server, the game
// started as after any pass that updates nothing.
TEST(CappedPass, ARateThatIsNotOneIsRefusedBeforeAnythingIsFetched) {
    NginxServer server;
    UpdateDirectory site(server.root());
    site.add("data.bin", "new\n");
    site.write();
    Installation game;
    game.installClientStub();

    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), {"--max-rate=2 M"});

    EXPECT_TRUE(run.status.exitedWith(0)) << run.status;
    EXPECT_NE(run.stderrText.find("Invalid --max-rate \"2 M\": give bytes per second"), std::string::npos)
        << run.stderrText;
    const std::vector<std::string> log = game.logMessages();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_TRUE(matchesWildcard(log.front(), "Invalid --max-rate*, nothing updated")) << log.front();
    EXPECT_FALSE(game.exists("data.bin"));
    EXPECT_TRUE(server.accessLog().empty());
    EXPECT_FALSE(game.waitForClientMarker(10s).empty()) << "the client did not start";
}

INSTANTIATE_TEST_SUITE_P(RateCap, SharedCap, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OverHttp2" : "OverHttp11");
                         });

}  // namespace
