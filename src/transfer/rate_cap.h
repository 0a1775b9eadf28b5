#pragma once
// One budget of body bytes a second for every transfer of an engine
// together (a token bucket), and the stall rule that leaves out the time a
// transfer waited on that budget rather than on the server:
//
//   time passes ─► tokens, at most a quarter second's worth saved up
//   a piece of a body ─► admit(): taken while tokens remain (they may go
//     below zero by that one piece), else its transfer is held (paused,
//     the piece kept by libcurl) and queued
//   tokens again ─► nextToRelease(): the transfers held longest go first
//
// A transfer held by the cap is progressing: the server sent the piece it
// holds. StallWatch leaves the time the budget was spent out of the stall
// rule, so that it measures only the time transfers waited on the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

using RateClock = std::chrono::steady_clock;
// The cap's clock; a test holds it still or moves it on.
using RateClockSource = RateClock::time_point (*)();

class RateCap {
public:
    // bytesPerSecond above 0. clock null: the steady clock.
    explicit RateCap(std::uint64_t bytesPerSecond, RateClockSource clock = nullptr);

    // The piece of transfer key's body may be taken now (and is counted);
    // false: the transfer is to be held, and is queued for release.
    bool admit(std::uint64_t key, std::size_t bytes);
    // The transfer held longest, once there are tokens again; it leaves the
    // queue. Nothing while none are held or the budget is spent.
    std::optional<std::uint64_t> nextToRelease();
    bool holding() const { return !held_.empty(); }
    // The time some transfer was held (the budget spent), on the cap's
    // clock: from the first hold to the release of the last one held.
    std::chrono::nanoseconds heldSoFar() const;
    // The cap's clock, which the stall rule under the cap goes by too.
    RateClock::time_point now() const { return clock_(); }
    // How long until tokens come back (0 when there are some).
    std::chrono::milliseconds untilTokens();

    // The receive buffer a transfer gets under this cap: an eighth of a
    // second's worth, between 1 KiB and atMost, so that one piece taken on
    // credit never holds every transfer back for long.
    long pieceSize(long atMost) const;
    // Transfers at once under this cap, at most limit: each gets at least
    // kMinShare a second, so that none waits so long between pieces that a
    // server gives up on it.
    std::size_t transfersAtOnce(std::size_t limit) const;

    static constexpr std::uint64_t kMinShare = 16 * 1024;

private:
    void refill();

    std::uint64_t rate_;
    RateClockSource clock_;
    double tokens_;
    RateClock::time_point refilledAt_;
    std::deque<std::uint64_t> held_;
    RateClock::time_point heldSince_{};
    std::chrono::nanoseconds heldTotal_{0};
};

// The stall rule a capped transfer keeps instead of libcurl's low-speed
// limit (which would count the time the cap holds it as slowness).
struct StallRule {
    long bytesPerSecond = 1024;
    long seconds = 30;
};

// One transfer's stall check under the cap. While the budget is spent
// (some transfer held) no transfer's time counts: each then gets a piece
// only in its turn, so its rate is its share of the cap, whatever the
// server could send.
class StallWatch {
public:
    // heldAtStart: the cap's heldSoFar() when the transfer started.
    StallWatch(RateClock::time_point start = {}, std::chrono::nanoseconds heldAtStart = {})
        : heldAtStart_(heldAtStart), windowStart_(start), heldAtWindowStart_(heldAtStart) {}

    // The time the budget was spent since the transfer started.
    std::chrono::nanoseconds heldFor(std::chrono::nanoseconds heldNow) const { return heldNow - heldAtStart_; }

    // True when, over rule.seconds with the budget not spent, fewer than
    // rule.bytesPerSecond × rule.seconds bytes arrived (received: all its
    // body bytes so far). Each window that passes starts the next.
    bool stalled(std::uint64_t received, RateClock::time_point now, std::chrono::nanoseconds heldNow,
                 const StallRule& rule);

private:
    std::chrono::nanoseconds heldAtStart_;
    RateClock::time_point windowStart_;
    std::chrono::nanoseconds heldAtWindowStart_;
    std::uint64_t receivedAtWindowStart_ = 0;
};
