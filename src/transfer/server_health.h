#pragma once
// Whether the update server is there at all, judged from what the
// transfers meet:
//
//   every ended transfer (its outcome, its time) and every moment body
//   bytes arrive ─► working / failing / neither ─► a run of failures
//     since the last sign of life ─► unavailable once that run spans
//     the window and more than one transfer
//
// A failure is a connection-level fault (refused, reset, timed out, the
// TLS handshake cut off, no answer) or a 5xx answer. Any other answer (a
// 404, a redirect, a stream the sink refused) and any body byte is a sign
// of life, so one bad file, or a slow link that still moves bytes, never
// makes the server unavailable. Pure: the caller gives every time.

#include <chrono>
#include <cstdint>
#include <set>

struct TransferResult;

enum class ServerSign {
    Working,  // the server answered or sent bytes
    Failing,  // a connection-level fault or a 5xx answer
    Neither,  // nothing learnt of the server (a local fault)
};

// What one ended transfer says of the server.
ServerSign serverSignOf(const TransferResult& result);

struct ServerHealthLimits {
    // Failures alone for this long make the server unavailable...
    std::chrono::milliseconds window{10000};
    // ...when they came from at least this many transfers: a lone file
    // failing its retries is bounded by the retry policy, not by this.
    std::size_t transfers = 2;
};

class ServerHealth {
public:
    using Clock = std::chrono::steady_clock;

    explicit ServerHealth(ServerHealthLimits limits = {}) : limits_(limits) {}

    // The outcome of one transfer (transferKey tells transfers apart).
    void note(ServerSign sign, std::uint64_t transferKey, Clock::time_point at);
    // Body bytes arrived: the server is sending.
    void bytesArrived(Clock::time_point at) { note(ServerSign::Working, 0, at); }

    // Once true it stays true: the pass stops starting transfers.
    bool unavailable() const { return unavailable_; }
    // The latest sign was a failure: the server is failing now, if not yet
    // for long enough to be unavailable.
    bool failing() const { return failing_; }

private:
    ServerHealthLimits limits_;
    bool failing_ = false;
    Clock::time_point failingSince_{};
    std::set<std::uint64_t> failingTransfers_;
    bool unavailable_ = false;
};
