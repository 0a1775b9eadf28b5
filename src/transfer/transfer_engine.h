#pragma once
// Many HTTP transfers at once on the calling thread, through one libcurl
// multi handle: requests wait in a queue and run over reused connections,
// each one's body going straight into its sink as it arrives. Until an
// answer shows the server multiplexes (HTTP/2), as many run as there may be
// connections (maxConnections, one transfer each); from then on up to
// maxInFlight run as streams of one connection. The engine knows URLs,
// ranges, sinks and HTTP; nothing of manifests, retries or files. A caller
// re-adds a request to retry it. Under a rate cap (transfer/rate_cap.h) a
// transfer whose piece finds the budget spent is paused until it is back,
// and no connection is shared.
//
//   add ─► queue (not before its time) ─► started: an easy handle whose
//     private pointer is its transfer ─► body into the sink ─► finished:
//     the handle's private pointer names the transfer ─► result

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "transfer/rate_cap.h"
#include "transfer/transfer_sink.h"

using TransferClock = std::chrono::steady_clock;

class ServerHealth;

struct TransferRequest {
    std::uint64_t id = 0;  // the caller's own tag, given back in results
    std::string url;
    // Above 0: only the bytes from here on are asked for (a range request);
    // the sink learns from begin() whether the server honoured it.
    std::uint64_t resumeFrom = 0;
    TransferSink* sink = nullptr;  // not owned; must outlive the transfer
    // Above 0: only the bytes before this offset are asked for, a single
    // range "resumeFrom-(rangeEnd-1)"; a 206 must name exactly that range.
    std::uint64_t rangeEnd = 0;
    // Above 0: this try's own limits, for small files that must not keep
    // the pass waiting. The connection (name, TCP, TLS) must be made within
    // connectWithin, and the answer must begin within answerWithin of the
    // start, or the try ends as timed out; a slow body is not cut by it.
    std::chrono::milliseconds connectWithin{0};
    std::chrono::milliseconds answerWithin{0};
    // Set: the try ends as timed out at this time, body included, however
    // fast or slow the bytes come (a trickle above the stall rule's rate
    // too); a try started later has what is left.
    TransferClock::time_point endBy{};
    // A response that still comes content-coded is decoded (the manifest
    // and the small files beside it); otherwise any coding but identity is
    // refused (see transfer/content_coding.h).
    bool decodeContent = false;
};

struct TransferResult {
    std::uint64_t id = 0;
    bool succeeded = false;
    // The sink refused bytes or the response they came with (not a network
    // fault: retrying will not help).
    bool refusedBySink = false;
    // A range was asked for and the answer was not that range (416, or a
    // 206 for other bytes, or for a closed range without a matching end):
    // only a request for the whole resource can help.
    bool rangeRefused = false;
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    std::string errorText;  // empty on success
    // The server's Retry-After, when it sent one.
    std::optional<std::chrono::seconds> retryAfter;
    std::uint64_t bodyBytes = 0;  // body bytes this attempt handed to the sink
    // The response's Content-Encoding as sent (normalised); empty: none.
    std::string contentCoding;
    // Set when the response was refused for that coding.
    bool codingRefused = false;
    // Where a redirect pointed (not followed); empty: no redirect.
    std::string redirectUrl;
};

// A transfer in flight, for progress displays.
struct TransferProgress {
    std::uint64_t id = 0;
    std::uint64_t received = 0;  // body bytes of this attempt so far
    std::int64_t expected = -1;  // Content-Length of this attempt, -1 unknown
    TransferClock::time_point startedAt;
    // The time the rate cap's budget was spent while this attempt ran
    // (it may have been held, not waiting on the server): a rule on slow
    // answers leaves it out.
    std::chrono::nanoseconds heldByCap{0};
};

struct TransferLimits {
    // Transfers at once over a connection that multiplexes (HTTP/2 streams).
    int maxInFlight = 8;
    // Connections to the server at most (each carries one HTTP/1.1 transfer
    // at a time), and so the transfers at once until it is seen to multiplex.
    int maxConnections = 8;
    // A transfer slower than this many bytes per second for stallSeconds is
    // ended as timed out.
    long stallBytesPerSecond = 1024;
    long stallSeconds = 30;
    long connectSeconds = 30;
    // Above 0: the body bytes of all transfers together, a second, at most.
    // The stall rule then leaves out the time the budget was spent, each
    // transfer has a connection of its own (up to maxConnections), and
    // fewer may run at once (RateCap::transfersAtOnce).
    std::uint64_t maxBytesPerSecond = 0;
    RateClockSource rateClock = nullptr;  // the cap's clock; null: steady
};

class TransferEngine {
public:
    explicit TransferEngine(TransferLimits limits);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // False when libcurl could not be set up or give a multi handle;
    // nothing then runs and every request ends at once as a failure.
    bool usable() const { return multi_ != nullptr; }

    // Queues a request; it starts no earlier than notBefore, in the order
    // requests were added among those whose time has come.
    void add(TransferRequest request, TransferClock::time_point notBefore = {});

    // Moves the transfers on, waiting at most wait for something to happen,
    // and returns the transfers that ended meanwhile.
    std::vector<TransferResult> run(std::chrono::milliseconds wait);

    // Nothing queued and nothing in flight.
    bool idle() const { return queue_.empty() && running_.empty(); }

    // Ends every transfer in flight and forgets the queued ones, without
    // results: their sinks are not touched again.
    void abandonAll();

    // Makes a run() waiting now (or the next one) return at once; the one
    // call that is safe from any thread, for work that ends elsewhere (a
    // rebuild on another thread).
    void wake();

    // How many transfers run at once from now on: maxInFlight once the
    // latest answer came over HTTP/2, else maxConnections; under a rate cap
    // maxConnections, or fewer (RateCap::transfersAtOnce).
    std::size_t inFlightLimit() const;

    // The transfers in flight, oldest first.
    std::vector<TransferProgress> progress() const;

    // From now on every ended transfer and every arrival of body bytes is
    // told to health (not owned; must outlive the engine's use of it).
    void reportTo(ServerHealth& health) { health_ = &health; }
    // The health told says the server is gone: start nothing more.
    bool serverUnavailable() const;

    struct Transfer;

private:
    struct Queued {
        TransferRequest request;
        TransferClock::time_point notBefore;
    };

    void startDue(TransferClock::time_point now, std::vector<TransferResult>& finished);
    // Nothing, with refused filled, when the transfer could not be set up.
    std::unique_ptr<Transfer> makeTransfer(TransferRequest request, TransferResult& refused);
    void collectFinished(std::vector<TransferResult>& finished);
    Transfer* transferOf(CURL* easy) const;
    static TransferResult finishedResult(Transfer& transfer, CURLcode code);
    // Moves the transfers on and collects those that ended; false (every
    // running transfer ended as failed) when libcurl reported an error.
    bool perform(std::vector<TransferResult>& finished);
    void failRunning(CURLMcode code, std::vector<TransferResult>& finished);
    std::chrono::milliseconds untilNextDue(TransferClock::time_point now,
                                           std::chrono::milliseconds wait) const;
    void endUnanswered(TransferClock::time_point now, std::vector<TransferResult>& finished);
    // Under a cap: the transfers waiting on the server too long (the time
    // the budget was spent left out, on the cap's clock), and the held ones
    // let go.
    void endStalled(std::vector<TransferResult>& finished);
    bool pastDeadline(const Transfer& transfer, std::chrono::nanoseconds heldNow) const;
    void releaseHeld(std::vector<TransferResult>& finished);
    std::chrono::milliseconds untilRelease(std::chrono::milliseconds wait);
    // The transfer ended as libcurl (or its unpausing) said, its result out.
    void endTransfer(Transfer& transfer, CURLcode code, std::vector<TransferResult>& finished);
    // A running transfer ended here with result, before libcurl ended it.
    std::map<std::uint64_t, std::unique_ptr<Transfer>>::iterator endEarly(
        std::map<std::uint64_t, std::unique_ptr<Transfer>>::iterator running, TransferResult result,
        std::vector<TransferResult>& finished);
    void tellBytes();
    void tellHealth(const Transfer& transfer, const TransferResult& result);
    void noteProtocol(CURL* easy);

    TransferLimits limits_;
    CURLM* multi_ = nullptr;
    const char* unusable_ = "no transfer handle";  // why, when multi_ is null
    std::deque<Queued> queue_;
    // In flight, by the order they started (oldest first).
    std::map<std::uint64_t, std::unique_ptr<Transfer>> running_;
    std::uint64_t startedCount_ = 0;
    ServerHealth* health_ = nullptr;
    bool multiplexing_ = false;  // the latest answer came over HTTP/2
    std::uint64_t bodyBytesReceived_ = 0;  // by all transfers so far
    std::uint64_t bodyBytesTold_ = 0;      // of those, what health was told of
    std::unique_ptr<RateCap> rateCap_;     // null: no cap
};
