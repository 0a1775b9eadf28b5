// Pieces of bodies in, taken or held out; tokens back with time, the held
// transfers let go in the order they were held. See rate_cap.h.
#include "transfer/rate_cap.h"

#include <algorithm>

namespace {

// Tokens saved up while nothing asks for them: a burst after a pause stays
// a quarter second's worth.
constexpr double kSavedSeconds = 0.25;

}  // namespace

// rate_ is raised to at least 1, so the divisions by rate_ in untilTokens stay defined. The cap
// starts with a quarter second already saved: at 819200 bytes a second that is 204800 tokens.
// tokens_ reads rate_, and refilledAt_ reads clock_, so this works only because both are declared
// before the fields that use them.
RateCap::RateCap(std::uint64_t bytesPerSecond, RateClockSource clock)
    : rate_(std::max<std::uint64_t>(1, bytesPerSecond)),
      clock_(clock != nullptr ? clock : &RateClock::now),
      tokens_(static_cast<double>(rate_) * kSavedSeconds),
      refilledAt_(clock_()) {}

void RateCap::refill() {
    const RateClock::time_point now = clock_();
    // A clock held still, or one that reads no later, adds nothing. refilledAt_ stays as it is, so
    // the time is not lost.
    if (now <= refilledAt_) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - refilledAt_).count();
    const double saved = static_cast<double>(rate_) * kSavedSeconds;
    // Tokens grow with the elapsed time and are capped at the quarter second. At 1024 a second, a
    // balance of -500 and half a second gone gives -500 + 512 = 12, under the cap of 256.
    tokens_ = std::min(saved, tokens_ + seconds * static_cast<double>(rate_));
    refilledAt_ = now;
}

bool RateCap::admit(std::uint64_t key, std::size_t bytes) {
    refill();
    // Any positive balance takes the whole piece, so tokens can fall below zero by up to one
    // piece. For example, 10 tokens and a 16384-byte piece leave -16374, which refill must earn
    // back before anything else is admitted.
    if (tokens_ > 0) {
        tokens_ -= static_cast<double>(bytes);
        return true;
    }
    // heldSince_ starts a spent-budget period only when the queue goes from empty to held.
    if (held_.empty()) {
        heldSince_ = clock_();
    }
    held_.push_back(key);
    return false;
}

std::optional<std::uint64_t> RateCap::nextToRelease() {
    if (held_.empty()) {
        return std::nullopt;
    }
    refill();
    // One key per call; the caller keeps asking while keys come back.
    if (tokens_ <= 0) {
        return std::nullopt;
    }
    const std::uint64_t key = held_.front();
    held_.pop_front();
    // The period closes only when the last held transfer leaves, and its length is added to
    // heldTotal_.
    if (held_.empty()) {
        heldTotal_ += clock_() - heldSince_;
    }
    return key;
}

std::chrono::milliseconds RateCap::untilTokens() {
    refill();
    if (tokens_ > 0) {
        return std::chrono::milliseconds(0);
    }
    // This aims at +1 token, not 0, because admit needs more than zero. The +1 ms makes up for the
    // truncation: with -1000 tokens at 2000 a second, 1001 / 2000 = 0.5005 s gives 500 + 1 = 501
    // ms.
    const double seconds = (1.0 - tokens_) / static_cast<double>(rate_);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0) + 1);
}

long RateCap::pieceSize(long atMost) const {
    // atMost below 1024 is raised to 1024 so the clamp's bounds stay ordered. At 819200 a second
    // with atMost 16384 the result is 16384; at 4096 a second, 512 is raised to 1024.
    const auto most = static_cast<std::uint64_t>(std::max(1024L, atMost));
    return static_cast<long>(std::clamp<std::uint64_t>(rate_ / 8, 1024, most));
}

std::size_t RateCap::transfersAtOnce(std::size_t limit) const {
    // At 102400 a second there are 6 shares, so min(limit, 6). Under 16 KiB a second the share
    // count is 0 and is raised to 1.
    const auto shares = static_cast<std::size_t>(std::max<std::uint64_t>(1, rate_ / kMinShare));
    return std::max<std::size_t>(1, std::min(limit, shares));
}

std::chrono::nanoseconds RateCap::heldSoFar() const {
    // A period still open counts up to the cap's clock now.
    return held_.empty() ? heldTotal_ : heldTotal_ + (clock_() - heldSince_);
}

bool StallWatch::stalled(std::uint64_t received, RateClock::time_point now, std::chrono::nanoseconds heldNow,
                         const StallRule& rule) {
    // Only the part of the window not spent held counts. With 40 s elapsed, of which 15 s were
    // held, 25 s is under the default 30, so it is not judged yet.
    const std::chrono::nanoseconds waitedOnServer = (now - windowStart_) - (heldNow - heldAtWindowStart_);
    // A rule with seconds of 0 or less never reports a stall.
    if (rule.seconds <= 0 || waitedOnServer < std::chrono::seconds(rule.seconds)) {
        return false;
    }
    // The default rule wants 1024 × 30 = 30720 bytes in the window.
    const auto wanted = static_cast<std::uint64_t>(rule.bytesPerSecond) * static_cast<std::uint64_t>(rule.seconds);
    if (received - receivedAtWindowStart_ < wanted) {
        return true;
    }
    // A window that met the rule becomes the base for the next one.
    windowStart_ = now;
    heldAtWindowStart_ = heldNow;
    receivedAtWindowStart_ = received;
    return false;
}
