// Requests in ─► queue ─► easy handles on the multi handle (each one's
// private pointer its transfer) ─► bodies into their sinks ─► finished
// handles found by that pointer ─► results out; under a rate cap a piece
// the budget cannot take pauses its transfer until tokens come back. See
// transfer_engine.h.
#include "transfer/transfer_engine.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>

#include "base/text.h"
#include "transfer/content_coding.h"
#include "transfer/easy_options.h"
#include "transfer/proxy_settings.h"
#include "transfer/request_headers.h"
#include "transfer/response_headers.h"
#include "transfer/server_health.h"
#include "transfer/transfer_session.h"

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Room for curl to hand over large pieces of a fast body in one call.
constexpr long kReceiveBufferSize = 256 * 1024;

}  // namespace

struct TransferEngine::Transfer {
    TransferRequest request;
    std::unique_ptr<CURL, EasyCleanup> easy;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    std::string range;          // "N-" or "N-M" for a range request; curl keeps the pointer
    ResponseHeaders headers;    // of the response being received
    std::string contentCoding;  // of the response being received
    std::string location;       // of the response being received
    bool codingRefused = false;
    bool begun = false;
    bool refusedBySink = false;
    bool unexpectedStatus = false;
    bool endedComplete = false;
    bool answered = false;  // a byte of the response came
    std::uint64_t received = 0;
    std::uint64_t* receivedByEngine = nullptr;
    TransferClock::time_point startedAt;
    std::uint64_t startOrder = 0;  // its key among the running transfers
    RateCap* rateCap = nullptr;    // the engine's, when it has one
    StallWatch stall;              // its stall rule under the cap
};

namespace {

using Transfer = TransferEngine::Transfer;

bool asksRange(const TransferRequest& request) { return request.resumeFrom > 0 || request.rangeEnd > 0; }

// The offset a response's body starts at, or nothing when it is not the
// answer asked for.
std::optional<std::uint64_t> bodyOffset(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return responseBodyOffset(status, transfer.request.resumeFrom, transfer.request.rangeEnd, transfer.headers);
}

bool beginBody(Transfer& transfer) {
    transfer.begun = true;
    const std::optional<std::uint64_t> offset = bodyOffset(transfer);
    if (!offset) {
        transfer.unexpectedStatus = true;
        return false;
    }
    if (!transfer.request.sink->begin(*offset)) {
        transfer.refusedBySink = true;
        return false;
    }
    return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // libcurl keeps the piece and hands it over again once unpaused.
    if (transfer.rateCap != nullptr && !transfer.rateCap->admit(transfer.startOrder, length)) {
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer.begun && !beginBody(transfer)) {
        return 0;
    }
    if (!transfer.request.sink->write(reinterpret_cast<const unsigned char*>(data), length)) {
        transfer.refusedBySink = true;
        return 0;
    }
    transfer.received += length;
    *transfer.receivedByEngine += length;
    if (transfer.request.sink->complete()) {
        transfer.endedComplete = true;
        return 0;
    }
    return length;
}

// A successful response whose coding the request does not take: ended
// before its body, told as such.
bool refusesCoding(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    static const int curlFeatures = curl_version_info(CURLVERSION_NOW)->features;
    if (status < 200 || status > 299 ||
        contentCodingAccepted(transfer.contentCoding, transfer.request.decodeContent, curlFeatures)) {
        return false;
    }
    transfer.codingRefused = true;
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    transfer.answered = true;
    transfer.request.sink->header(line);
    transfer.headers.addLine(line, static_cast<std::int64_t>(std::time(nullptr)));
    if (startsWithIgnoringCase(line, "HTTP/")) {
        transfer.contentCoding.clear();  // a new response begins
        transfer.location.clear();
    } else if (line == "\r\n" || line == "\n") {
        return refusesCoding(transfer) ? 0 : length;  // the headers ended
    } else if (startsWithIgnoringCase(line, "content-encoding:")) {
        transfer.contentCoding = normalContentCoding(line.substr(std::strlen("content-encoding:")));
    } else if (startsWithIgnoringCase(line, "location:")) {
        transfer.location.assign(withoutBlanks(line.substr(std::strlen("location:"))));
    }
    return length;
}

TransferResult failedAtOnce(std::uint64_t id, std::string why, CURLcode code = CURLE_FAILED_INIT) {
    TransferResult result;
    result.id = id;
    result.code = code;
    result.errorText = std::move(why);
    return result;
}

// What is left until endBy, at least 1 ms: libcurl reads 0 as no limit.
long millisecondsLeft(TransferClock::time_point endBy) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(endBy - TransferClock::now());
    return std::max(1L, static_cast<long>(left.count()));
}

// An HTTP/1.1 server sees at most maxConnections connections; an HTTP/2
// one carries up to maxInFlight streams on one (CURLOPT_PIPEWAIT has new
// transfers wait for it rather than open more). Under a rate cap every
// transfer has a connection of its own: a held one then stops reading it
// and TCP holds the server back, where streams sharing a connection would
// let the server send ahead into libcurl's buffers (up to the whole of a
// stream's window, tens of MB) while another stream is read.
bool setMultiOptions(CURLM* multi, const TransferLimits& limits) {
    const auto connections = static_cast<long>(limits.maxConnections);
    const long pipelining = limits.maxBytesPerSecond > 0 ? CURLPIPE_NOTHING : CURLPIPE_MULTIPLEX;
    return curl_multi_setopt(multi, CURLMOPT_PIPELINING, pipelining) == CURLM_OK &&
           curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections) == CURLM_OK &&
           curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) == CURLM_OK &&
           curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                             static_cast<long>(limits.maxInFlight)) == CURLM_OK;
}

// The receive buffer, the wait for a connection that may multiplex (none
// under a cap) and the stall rule: libcurl's low-speed limit, or under a
// cap the engine's own (endStalled), which leaves out the time the budget
// was spent.
void setPacing(EasyOptions& options, const TransferLimits& limits, const RateCap* cap) {
    options.set(CURLOPT_BUFFERSIZE, cap != nullptr ? cap->pieceSize(kReceiveBufferSize) : kReceiveBufferSize);
    options.set(CURLOPT_PIPEWAIT, cap != nullptr ? 0L : 1L);
    if (cap == nullptr) {
        options.set(CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
        options.set(CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    }
}

}  // namespace

TransferEngine::TransferEngine(TransferLimits limits) : limits_(limits) {
    limits_.maxInFlight = std::max(1, limits_.maxInFlight);
    limits_.maxConnections = std::clamp(limits_.maxConnections, 1, limits_.maxInFlight);
    if (limits_.maxBytesPerSecond > 0) {
        rateCap_ = std::make_unique<RateCap>(limits_.maxBytesPerSecond, limits_.rateClock);
    }
    // Without libcurl set up, or with the connection limits refused,
    // nothing runs: every request then fails at once.
    if (!transfersReady()) {
        unusable_ = "libcurl could not be set up";
        return;
    }
    multi_ = curl_multi_init();
    if (multi_ != nullptr && !setMultiOptions(multi_, limits_)) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
        unusable_ = "connection limits refused";
    }
}

TransferEngine::~TransferEngine() {
    abandonAll();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

void TransferEngine::wake() {
    // multi_ is set once in the constructor, so reading it here is safe.
    // A refused wake-up costs nothing: the waiting run() still returns at
    // the end of its wait.
    if (multi_ != nullptr) {
        static_cast<void>(curl_multi_wakeup(multi_));
    }
}

void TransferEngine::abandonAll() {
    for (auto& [order, transfer] : running_) {
        curl_multi_remove_handle(multi_, transfer->easy.get());
    }
    running_.clear();
    queue_.clear();
}

void TransferEngine::add(TransferRequest request, TransferClock::time_point notBefore) {
    queue_.push_back(Queued{std::move(request), notBefore});
}

std::unique_ptr<TransferEngine::Transfer> TransferEngine::makeTransfer(TransferRequest request,
                                                                     TransferResult& refused) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->receivedByEngine = &bodyBytesReceived_;
    transfer->rateCap = rateCap_.get();
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (easy == nullptr) {
        refused = failedAtOnce(transfer->request.id, "no transfer handle");
        return nullptr;
    }
    // Every option must take: one refused (the protocol restriction above
    // all) ends the transfer before it starts.
    EasyOptions options(easy);
    options.set(CURLOPT_URL, transfer->request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_WRITEFUNCTION, onBody);
    options.set(CURLOPT_WRITEDATA, transfer.get());
    options.set(CURLOPT_HEADERFUNCTION, onHeader);
    options.set(CURLOPT_HEADERDATA, transfer.get());
    options.set(CURLOPT_PRIVATE, transfer.get());
    options.set(CURLOPT_FAILONERROR, 1L);
    options.set(CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    setPacing(options, limits_, rateCap_.get());
    // Name resolution and every handshake (TCP, TLS) count as connecting.
    if (transfer->request.connectWithin.count() > 0) {
        options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer->request.connectWithin.count()));
    } else {
        options.set(CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    }
    // Under a cap libcurl's clock would count the time the cap held the
    // answer back: endStalled keeps the deadline then.
    if (transfer->request.endBy != TransferClock::time_point{} && rateCap_ == nullptr) {
        options.set(CURLOPT_TIMEOUT_MS, millisecondsLeft(transfer->request.endBy));
    }
    setRequestHeaders(options, transfer->request.decodeContent);
    if (!transferCaBundle().empty()) {
        options.set(CURLOPT_CAINFO, transferCaBundle().c_str());
    }
    // Set only when the platform named one: else libcurl reads the environment.
    const ProxySettings& proxy = proxyFor(transfer->request.url);
    if (!proxy.proxy.empty()) {
        options.set(CURLOPT_PROXY, proxy.proxy.c_str());
        options.set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        options.set(CURLOPT_NOPROXY, proxy.noProxy.c_str());
    }
    if (asksRange(transfer->request)) {
        transfer->range = std::to_string(transfer->request.resumeFrom) + "-";
        if (transfer->request.rangeEnd > 0) {
            transfer->range += std::to_string(transfer->request.rangeEnd - 1);
        }
        options.set(CURLOPT_RANGE, transfer->range.c_str());
    }
    if (!options.allSet()) {
        refused = failedAtOnce(transfer->request.id, options.refusal(), options.code());
        return nullptr;
    }
    return transfer;
}

void TransferEngine::startDue(TransferClock::time_point now,
                              std::vector<TransferResult>& finished) {
    for (auto it = queue_.begin();
         it != queue_.end() && running_.size() < inFlightLimit();) {
        if (it->notBefore > now) {
            ++it;
            continue;
        }
        const std::uint64_t id = it->request.id;
        TransferResult refused;
        std::unique_ptr<Transfer> transfer = makeTransfer(std::move(it->request), refused);
        it = queue_.erase(it);
        if (!transfer) {
            finished.push_back(std::move(refused));
            continue;
        }
        if (curl_multi_add_handle(multi_, transfer->easy.get()) != CURLM_OK) {
            finished.push_back(failedAtOnce(id, "no transfer handle"));
            continue;
        }
        transfer->startedAt = now;
        if (rateCap_ != nullptr) {
            transfer->stall = StallWatch(rateCap_->now(), rateCap_->heldSoFar());
        }
        transfer->startOrder = startedCount_++;
        running_.emplace(transfer->startOrder, std::move(transfer));
    }
}

// The transfer a finished handle belongs to, through the private pointer
// it was given; null for a handle not running here.
TransferEngine::Transfer* TransferEngine::transferOf(CURL* easy) const {
    char* tagged = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &tagged) != CURLE_OK || tagged == nullptr) {
        return nullptr;
    }
    auto* transfer = reinterpret_cast<Transfer*>(tagged);
    const auto found = running_.find(transfer->startOrder);
    return found != running_.end() && found->second.get() == transfer ? transfer : nullptr;
}

void TransferEngine::collectFinished(std::vector<TransferResult>& finished) {
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &pending)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        Transfer* transfer = transferOf(message->easy_handle);
        if (transfer != nullptr) {
            endTransfer(*transfer, message->data.result, finished);
        }
    }
}

void TransferEngine::endTransfer(Transfer& transfer, CURLcode code, std::vector<TransferResult>& finished) {
    TransferResult result = finishedResult(transfer, code);
    noteProtocol(transfer.easy.get());
    curl_multi_remove_handle(multi_, transfer.easy.get());
    tellHealth(transfer, result);
    const std::uint64_t order = transfer.startOrder;
    running_.erase(order);  // the transfer is gone from here on
    finished.push_back(std::move(result));
}

std::map<std::uint64_t, std::unique_ptr<TransferEngine::Transfer>>::iterator TransferEngine::endEarly(
    std::map<std::uint64_t, std::unique_ptr<Transfer>>::iterator running, TransferResult result,
    std::vector<TransferResult>& finished) {
    curl_multi_remove_handle(multi_, running->second->easy.get());
    tellHealth(*running->second, result);
    finished.push_back(std::move(result));
    return running_.erase(running);
}

// What a transfer libcurl ended with code comes to.
TransferResult TransferEngine::finishedResult(Transfer& transfer, CURLcode code) {
    CURL* easy = transfer.easy.get();
    TransferResult result;
    result.id = transfer.request.id;
    result.code = code;
    result.bodyBytes = transfer.received;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    if (transfer.headers.retryAfter && transfer.headers.retryAfter->count() > 0) {
        result.retryAfter = transfer.headers.retryAfter;
    }
    result.contentCoding = transfer.contentCoding;
    result.codingRefused = transfer.codingRefused;
    // libcurl resolves it only for a transfer it let finish; a redirect's
    // body is refused, so the header as sent is the fallback.
    const char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        result.redirectUrl = location;
    } else if (result.httpStatus >= 300 && result.httpStatus < 400) {
        result.redirectUrl = transfer.location;
    }
    // A body that never came (an empty file) still has to start.
    if (code == CURLE_OK && !transfer.begun) {
        beginBody(transfer);
    }
    if (transfer.endedComplete) {
        result.succeeded = true;
    } else if (transfer.unexpectedStatus) {
        // Redirects are not followed; their body is not the file asked for.
        result.errorText = "unexpected response status";
        result.rangeRefused = asksRange(transfer.request) && result.httpStatus == 206;
    } else if (transfer.codingRefused) {
        result.errorText = "refused content coding " + transfer.contentCoding;
    } else if (transfer.refusedBySink) {
        result.refusedBySink = true;
        result.errorText = "the received data was refused";
    } else if (code != CURLE_OK) {
        result.rangeRefused = asksRange(transfer.request) && result.httpStatus == 416;
        result.errorText = transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(code);
    } else {
        result.succeeded = true;
    }
    return result;
}

void TransferEngine::tellBytes() {
    if (health_ != nullptr && bodyBytesReceived_ > bodyBytesTold_) {
        health_->bytesArrived(TransferClock::now());
    }
    bodyBytesTold_ = bodyBytesReceived_;
}

void TransferEngine::tellHealth(const Transfer& transfer, const TransferResult& result) {
    if (health_ != nullptr) {
        health_->note(serverSignOf(result), std::hash<std::string>{}(transfer.request.url),
                      TransferClock::now());
    }
}

// libcurl has no limit on the wait for the first byte of an HTTP answer.
void TransferEngine::endUnanswered(TransferClock::time_point now,
                                   std::vector<TransferResult>& finished) {
    for (auto it = running_.begin(); it != running_.end();) {
        Transfer& transfer = *it->second;
        const auto limit = transfer.request.answerWithin;
        if (limit.count() <= 0 || transfer.answered || now - transfer.startedAt < limit) {
            ++it;
            continue;
        }
        it = endEarly(it,
                      failedAtOnce(transfer.request.id,
                                   "No answer within " + std::to_string(limit.count()) + " milliseconds",
                                   CURLE_OPERATION_TIMEDOUT),
                      finished);
    }
}

// A request's end (endBy), moved on by the time the cap held every
// transfer back since this one started.
bool TransferEngine::pastDeadline(const Transfer& transfer, std::chrono::nanoseconds heldNow) const {
    if (transfer.request.endBy == TransferClock::time_point{}) {
        return false;
    }
    return TransferClock::now() - transfer.stall.heldFor(heldNow) >= transfer.request.endBy;
}

// libcurl's low-speed limit would count the time the cap held a transfer;
// this rule leaves out the time the budget was spent, and keeps its words.
void TransferEngine::endStalled(std::vector<TransferResult>& finished) {
    if (rateCap_ == nullptr) {
        return;
    }
    const StallRule rule{limits_.stallBytesPerSecond, limits_.stallSeconds};
    const std::chrono::nanoseconds held = rateCap_->heldSoFar();
    for (auto it = running_.begin(); it != running_.end();) {
        Transfer& transfer = *it->second;
        if (pastDeadline(transfer, held)) {
            it = endEarly(it,
                          failedAtOnce(transfer.request.id, "Operation timed out: the whole answer was not in by its end",
                                       CURLE_OPERATION_TIMEDOUT),
                          finished);
            continue;
        }
        if (!transfer.stall.stalled(transfer.received, rateCap_->now(), held, rule)) {
            ++it;
            continue;
        }
        it = endEarly(it,
                      failedAtOnce(transfer.request.id,
                                   "Operation too slow. Less than " + std::to_string(rule.bytesPerSecond) +
                                       " bytes/sec transferred the last " + std::to_string(rule.seconds) +
                                       " seconds",
                                   CURLE_OPERATION_TIMEDOUT),
                      finished);
    }
}

// Unpausing hands the held piece to the write callback at once, which may
// take the tokens (or hold the transfer again, at the back of the queue).
void TransferEngine::releaseHeld(std::vector<TransferResult>& finished) {
    if (rateCap_ == nullptr) {
        return;
    }
    while (const std::optional<std::uint64_t> key = rateCap_->nextToRelease()) {
        const auto found = running_.find(*key);
        if (found == running_.end()) {
            continue;  // it ended while held
        }
        Transfer& transfer = *found->second;
        const CURLcode code = curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
        if (code != CURLE_OK) {
            endTransfer(transfer, code, finished);  // the sink ended it, or libcurl refused
        }
    }
}

std::chrono::milliseconds TransferEngine::untilRelease(std::chrono::milliseconds wait) {
    if (rateCap_ == nullptr || !rateCap_->holding()) {
        return wait;
    }
    return std::min(wait, rateCap_->untilTokens());
}

std::size_t TransferEngine::inFlightLimit() const {
    // Under a cap no connection is shared (setMultiOptions).
    if (rateCap_ != nullptr) {
        return rateCap_->transfersAtOnce(static_cast<std::size_t>(limits_.maxConnections));
    }
    return static_cast<std::size_t>(multiplexing_ ? limits_.maxInFlight : limits_.maxConnections);
}

// Every answer says which protocol the server spoke: HTTP/2 lets many
// transfers share one connection, HTTP/1.1 (or a proxy that speaks only
// it) one transfer per connection. A transfer never answered says nothing.
void TransferEngine::noteProtocol(CURL* easy) {
    long version = CURL_HTTP_VERSION_NONE;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        version == CURL_HTTP_VERSION_NONE) {
        return;
    }
    multiplexing_ = version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1;
}

bool TransferEngine::serverUnavailable() const {
    return health_ != nullptr && health_->unavailable();
}

std::chrono::milliseconds TransferEngine::untilNextDue(TransferClock::time_point now,
                                                       std::chrono::milliseconds wait) const {
    if (running_.size() >= inFlightLimit()) {
        return wait;
    }
    for (const Queued& queued : queue_) {
        if (queued.notBefore <= now) {
            return std::chrono::milliseconds(0);
        }
        const auto until =
            std::chrono::duration_cast<std::chrono::milliseconds>(queued.notBefore - now) +
            std::chrono::milliseconds(1);
        wait = std::min(wait, until);
    }
    return wait;
}

std::vector<TransferResult> TransferEngine::run(std::chrono::milliseconds wait) {
    std::vector<TransferResult> finished;
    if (multi_ == nullptr) {
        for (const Queued& queued : queue_) {
            finished.push_back(failedAtOnce(queued.request.id, unusable_));
        }
        queue_.clear();
        return finished;
    }

    startDue(TransferClock::now(), finished);

    if (!perform(finished)) {
        return finished;
    }
    releaseHeld(finished);
    if (finished.empty()) {
        const auto timeout = untilRelease(untilNextDue(TransferClock::now(), wait));
        if (timeout.count() > 0) {
            const CURLMcode polled =
                curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
            if (polled != CURLM_OK) {
                failRunning(polled, finished);
                return finished;
            }
        }
        if (!perform(finished)) {
            return finished;
        }
        releaseHeld(finished);
    }
    endUnanswered(TransferClock::now(), finished);
    endStalled(finished);
    // Slots freed just now start at once rather than a poll later.
    if (!finished.empty() && !queue_.empty()) {
        startDue(TransferClock::now(), finished);
        int stillRunning = 0;
        const CURLMcode performed = curl_multi_perform(multi_, &stillRunning);
        if (performed != CURLM_OK) {
            failRunning(performed, finished);
        }
    }
    return finished;
}

bool TransferEngine::perform(std::vector<TransferResult>& finished) {
    int stillRunning = 0;
    const CURLMcode performed = curl_multi_perform(multi_, &stillRunning);
    if (performed != CURLM_OK) {
        failRunning(performed, finished);
        return false;
    }
    tellBytes();
    collectFinished(finished);
    return true;
}

void TransferEngine::failRunning(CURLMcode code, std::vector<TransferResult>& finished) {
    // The multi handle is in a state libcurl does not say; no transfer on it
    // can be trusted to have ended well.
    for (auto& [order, transfer] : running_) {
        finished.push_back(failedAtOnce(transfer->request.id,
                                        std::string("transfers stopped: ") + curl_multi_strerror(code)));
        curl_multi_remove_handle(multi_, transfer->easy.get());
    }
    running_.clear();
}

std::vector<TransferProgress> TransferEngine::progress() const {
    std::vector<TransferProgress> result;
    result.reserve(running_.size());
    for (const auto& [order, transfer] : running_) {
        TransferProgress entry;
        entry.id = transfer->request.id;
        entry.received = transfer->received;
        entry.startedAt = transfer->startedAt;
        if (rateCap_ != nullptr) {
            entry.heldByCap = transfer->stall.heldFor(rateCap_->heldSoFar());
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK) {
            entry.expected = length;
        }
        result.push_back(entry);
    }
    return result;
}
