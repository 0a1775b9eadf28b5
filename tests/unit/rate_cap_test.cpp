// The rate cap's parts on their own: --max-rate as both front ends read it,
// the shared budget against a clock the test moves, and the stall rule that
// leaves out the time the budget was spent.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/rate_cap.h"
#include "transfer/rate_option.h"

using namespace std::chrono_literals;

namespace {

struct RateCase {
    const char* text;
    std::uint64_t bytesPerSecond;  // 0: refused
};

TEST(RateOption, TakesWholeBytesPerSecondWithBinarySuffixesAndRefusesTheRest) {
    const RateCase cases[] = {
        {"1024", 1024},       {"1k", 1024},        {"1K", 1024},     {"800k", 819200},
        {"2M", 2097152},      {"50000", 50000},    {"1048576M", 1ULL << 40},
        {"1023", 0},          {"0", 0},            {"0k", 0},        {"", 0},
        {"k", 0},             {"M", 0},            {"2m", 0},        {"2MB", 0},
        {"2G", 0},            {"1.5M", 0},         {"-1k", 0},       {"+1k", 0},
        {" 2M", 0},           {"2M ", 0},          {"02M", 0},       {"2 M", 0},
        {"1048577M", 0},      {"99999999999999999999", 0},           {"0x400", 0},
    };
    for (const RateCase& c : cases) {
        const RateOption option = parseRateOption(c.text);
        EXPECT_EQ(option.bytesPerSecond, c.bytesPerSecond) << '"' << c.text << '"';
        EXPECT_EQ(option.error.empty(), c.bytesPerSecond != 0) << '"' << c.text << '"';
    }
    EXPECT_EQ(parseRateOption("2 M").error,
              "Invalid --max-rate \"2 M\": give bytes per second as a whole number, with k (1024) or M "
              "(1048576) after it if wanted, from 1k to 1048576M");
    // Outside text is quoted as a log line quotes it.
    EXPECT_NE(parseRateOption("\x01\xff").error.find("\"\\x01\\xff\""), std::string::npos);
}

struct WordsCase {
    std::vector<std::string_view> words;
    std::uint64_t bytesPerSecond;
    bool refused;
};

TEST(RateOption, IsFoundAmongTheWordsOfACommandLine) {
    const WordsCase cases[] = {
        {{}, 0, false},
        {{"--verify"}, 0, false},
        {{"--max-rate", "2M"}, 2097152, false},
        {{"--max-rate=64k"}, 65536, false},
        {{"--verify", "--max-rate", "64k"}, 65536, false},
        {{"--max-rate", "64k", "--verify"}, 65536, false},
        {{"--max-rate", "2M", "--max-rate=1k"}, 1024, false},
        {{"--max-rate-2M"}, 0, false},
        {{"--max-rates", "2M"}, 0, false},
        {{"--max-rate"}, 0, true},
        {{"--max-rate="}, 0, true},
        {{"--max-rate", "--verify"}, 0, true},
        {{"--max-rate", "fast", "--max-rate", "1k"}, 0, true},
        {{"--max-rate", "1k", "--max-rate", "fast"}, 0, true},
    };
    for (const WordsCase& c : cases) {
        const RateOption option = maxRateFromWords(c.words);
        const std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(option.bytesPerSecond, c.bytesPerSecond) << line;
        EXPECT_EQ(!option.error.empty(), c.refused) << line;
    }
    EXPECT_EQ(maxRateFromWords({"--max-rate"}).error, "--max-rate needs a rate after it, such as 800k or 2M");
}

std::int64_t nowNanoseconds = 0;
RateClock::time_point testClock() { return RateClock::time_point(std::chrono::nanoseconds(nowNanoseconds)); }

TEST(RateCap, TakesPiecesWhileTokensLastAndReleasesTheLongestHeldFirst) {
    nowNanoseconds = 0;
    RateCap cap(8000, &testClock);  // a quarter second saved: 2000 bytes
    EXPECT_TRUE(cap.admit(1, 1500));
    EXPECT_TRUE(cap.admit(2, 1000));  // on credit: 500 bytes short
    EXPECT_FALSE(cap.admit(3, 10));
    EXPECT_FALSE(cap.admit(1, 10));
    EXPECT_TRUE(cap.holding());
    EXPECT_EQ(cap.nextToRelease(), std::nullopt);
    EXPECT_EQ(cap.untilTokens(), 63ms);  // 501 bytes at 8000 a second

    nowNanoseconds += std::chrono::nanoseconds(63ms).count();
    EXPECT_EQ(cap.untilTokens(), 0ms);
    EXPECT_EQ(cap.nextToRelease(), 3u);
    EXPECT_EQ(cap.nextToRelease(), 1u);
    EXPECT_EQ(cap.nextToRelease(), std::nullopt);
    EXPECT_FALSE(cap.holding());

    // Idle for long: no more than the quarter second is saved up.
    nowNanoseconds += std::chrono::nanoseconds(10s).count();
    EXPECT_TRUE(cap.admit(1, 2000));
    EXPECT_FALSE(cap.admit(1, 1));
}

TEST(RateCap, SizesPiecesAndTransfersAtOnceByTheRate) {
    EXPECT_EQ(RateCap(1024).pieceSize(256 * 1024), 1024);
    EXPECT_EQ(RateCap(800 * 1024).pieceSize(256 * 1024), 100 * 1024);
    EXPECT_EQ(RateCap(2 * 1024 * 1024).pieceSize(256 * 1024), 256 * 1024);
    EXPECT_EQ(RateCap(1ULL << 40).pieceSize(256 * 1024), 256 * 1024);

    EXPECT_EQ(RateCap(1024).transfersAtOnce(64), 1u);
    EXPECT_EQ(RateCap(40 * 1024).transfersAtOnce(64), 2u);
    EXPECT_EQ(RateCap(64 * 1024).transfersAtOnce(64), 4u);
    EXPECT_EQ(RateCap(2 * 1024 * 1024).transfersAtOnce(64), 64u);
    EXPECT_EQ(RateCap(2 * 1024 * 1024).transfersAtOnce(8), 8u);
}

struct StallCheck {
    std::chrono::seconds at;
    std::chrono::seconds heldSoFar;  // the cap's budget spent by then
    std::uint64_t received;
    bool stalled;
};

TEST(StallWatch, TimeWithTheBudgetSpentIsProgressAndTimeWaitingOnTheServerIsNot) {
    const StallRule rule{1000, 10};
    const RateClock::time_point start{};
    const std::vector<std::vector<StallCheck>> cases = {
        // Waiting on the server for the whole window with too few bytes.
        {{9s, 0s, 0, false}, {10s, 0s, 9999, true}},
        // Enough bytes: a new window starts, measured from there.
        {{10s, 0s, 10000, false}, {19s, 0s, 10000, false}, {20s, 0s, 19999, true}},
        // The budget spent for most of it: only the rest counts.
        {{30s, 29s, 100, false}, {39s, 30s, 100, false}, {40s, 30s, 100, true}},
        // Spent in turns, a few bytes a turn: ever progressing.
        {{20s, 18s, 100, false}, {40s, 37s, 300, false}, {60s, 56s, 500, false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        StallWatch watch(start, 5s);  // the budget was spent 5 s before it started
        for (const StallCheck& check : cases[i]) {
            EXPECT_EQ(watch.stalled(check.received, start + check.at, 5s + check.heldSoFar, rule), check.stalled)
                << "case " << i << " at " << check.at.count() << " s";
        }
    }
    EXPECT_EQ(StallWatch(start, 5s).heldFor(12s), 7s);
}

TEST(RateCap, CountsTheTimeSomeTransferWasHeld) {
    nowNanoseconds = 0;
    RateCap cap(8000, &testClock);
    EXPECT_TRUE(cap.admit(1, 5000));
    EXPECT_FALSE(cap.admit(2, 10));  // held from here
    EXPECT_FALSE(cap.admit(1, 10));
    nowNanoseconds += std::chrono::nanoseconds(2s).count();
    EXPECT_EQ(cap.heldSoFar(), 2s);
    EXPECT_EQ(cap.nextToRelease(), 2u);
    nowNanoseconds += std::chrono::nanoseconds(1s).count();
    EXPECT_EQ(cap.nextToRelease(), 1u);  // the last one held: held no more
    nowNanoseconds += std::chrono::nanoseconds(5s).count();
    EXPECT_EQ(cap.heldSoFar(), 3s);
    EXPECT_EQ(cap.now(), testClock());
}

}  // namespace
