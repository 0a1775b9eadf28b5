#include "transfer/transfer_engine.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ascii_case.h"
#include "transfer/proxy_settings.h"
#include "transfer/transfer_session.h"

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Room for curl to hand over large pieces of a fast body in one call.
constexpr long kReceiveBufferSize = 256 * 1024;

// Reads the decimal number at value[at...], moving at past it.
bool readDecimal(const std::string& value, std::size_t& at, std::uint64_t& number) {
    number = 0;
    if (at >= value.size() || value[at] < '0' || value[at] > '9') {
        return false;
    }
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        if (number > (UINT64_MAX - 9) / 10) {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(value[at] - '0');
    }
    return true;
}

// "bytes 100-999/1000" answers a request from 100 on; for a closed range
// ending before end it must also end at end - 1.
bool contentRangeAnswers(const std::string& value, std::uint64_t offset, std::uint64_t end) {
    const std::string prefix = "bytes ";
    if (value.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::size_t at = prefix.size();
    std::uint64_t first = 0;
    if (!readDecimal(value, at, first) || at >= value.size() || value[at] != '-' || first != offset) {
        return false;
    }
    if (end == 0) {
        return true;
    }
    ++at;
    std::uint64_t last = 0;
    return readDecimal(value, at, last) && at < value.size() && value[at] == '/' && last + 1 == end;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

struct TransferEngine::Transfer {
    TransferRequest request;
    std::unique_ptr<CURL, EasyCleanup> easy;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    std::string range;         // "N-" or "N-M" for a range request; curl keeps the pointer
    std::string contentRange;  // of the response being received
    bool begun = false;
    bool refusedBySink = false;
    bool unexpectedStatus = false;
    bool endedComplete = false;
    std::uint64_t received = 0;
    TransferClock::time_point startedAt;
};

namespace {

using Transfer = TransferEngine::Transfer;

bool asksRange(const TransferRequest& request) { return request.resumeFrom > 0 || request.rangeEnd > 0; }

// The offset a response's body starts at, or nothing when it is not the
// answer asked for.
std::optional<std::uint64_t> bodyOffset(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
        return 0;
    }
    if (status == 206 && asksRange(transfer.request) &&
        contentRangeAnswers(transfer.contentRange, transfer.request.resumeFrom, transfer.request.rangeEnd)) {
        return transfer.request.resumeFrom;
    }
    return std::nullopt;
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
    if (!transfer.begun && !beginBody(transfer)) {
        return 0;
    }
    if (!transfer.request.sink->write(reinterpret_cast<const unsigned char*>(data), length)) {
        transfer.refusedBySink = true;
        return 0;
    }
    transfer.received += length;
    if (transfer.request.sink->complete()) {
        transfer.endedComplete = true;
        return 0;
    }
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (startsWithIgnoringCase(line, "HTTP/")) {
        transfer.contentRange.clear();  // a new response begins
    } else if (startsWithIgnoringCase(line, "content-range:")) {
        std::string_view value = line.substr(std::strlen("content-range:"));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ')) {
            value.remove_suffix(1);
        }
        transfer.contentRange.assign(value);
    }
    return length;
}

TransferResult failedAtOnce(const TransferRequest& request, const char* why) {
    TransferResult result;
    result.id = request.id;
    result.code = CURLE_FAILED_INIT;
    result.errorText = why;
    return result;
}

}  // namespace

TransferEngine::TransferEngine(TransferLimits limits) : limits_(limits) {
    limits_.maxInFlight = std::max(1, limits_.maxInFlight);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        return;
    }
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limits_.maxInFlight));
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                      static_cast<long>(limits_.maxInFlight));
}

TransferEngine::~TransferEngine() {
    for (auto& transfer : running_) {
        curl_multi_remove_handle(multi_, transfer->easy.get());
    }
    running_.clear();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

void TransferEngine::add(TransferRequest request, TransferClock::time_point notBefore) {
    queue_.push_back(Queued{std::move(request), notBefore});
}

std::unique_ptr<TransferEngine::Transfer> TransferEngine::makeTransfer(TransferRequest request) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (easy == nullptr) {
        return nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_URL, transfer->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Wait for a connection that may multiplex rather than open another.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.stallBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    if (!transferCaBundle().empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, transferCaBundle().c_str());
    }
    // Set only when the platform named one: else libcurl reads the environment.
    const ProxySettings& proxy = proxyFor(transfer->request.url);
    if (!proxy.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    }
    if (asksRange(transfer->request)) {
        transfer->range = std::to_string(transfer->request.resumeFrom) + "-";
        if (transfer->request.rangeEnd > 0) {
            transfer->range += std::to_string(transfer->request.rangeEnd - 1);
        }
        curl_easy_setopt(easy, CURLOPT_RANGE, transfer->range.c_str());
    }
    return transfer;
}

void TransferEngine::startDue(TransferClock::time_point now,
                              std::vector<TransferResult>& finished) {
    for (auto it = queue_.begin();
         it != queue_.end() && running_.size() < static_cast<std::size_t>(limits_.maxInFlight);) {
        if (it->notBefore > now) {
            ++it;
            continue;
        }
        const std::uint64_t id = it->request.id;
        std::unique_ptr<Transfer> transfer = makeTransfer(std::move(it->request));
        it = queue_.erase(it);
        if (!transfer || curl_multi_add_handle(multi_, transfer->easy.get()) != CURLM_OK) {
            TransferRequest lost;
            lost.id = id;
            finished.push_back(failedAtOnce(lost, "no transfer handle"));
            continue;
        }
        transfer->startedAt = now;
        running_.push_back(std::move(transfer));
    }
}

void TransferEngine::collectFinished(std::vector<TransferResult>& finished) {
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &pending)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        auto it = std::find_if(running_.begin(), running_.end(),
                               [easy](const auto& transfer) { return transfer->easy.get() == easy; });
        if (it == running_.end()) {
            continue;
        }
        Transfer& transfer = **it;

        TransferResult result;
        result.id = transfer.request.id;
        result.code = code;
        result.bodyBytes = transfer.received;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.httpStatus);
        curl_off_t retryAfter = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
            retryAfter > 0) {
            result.retryAfter = std::chrono::seconds(retryAfter);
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
        } else if (transfer.refusedBySink) {
            result.refusedBySink = true;
            result.errorText = "the received data was refused";
        } else if (code != CURLE_OK) {
            result.rangeRefused = asksRange(transfer.request) && result.httpStatus == 416;
            result.errorText =
                transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(code);
        } else {
            result.succeeded = true;
        }
        curl_multi_remove_handle(multi_, easy);
        running_.erase(it);
        finished.push_back(std::move(result));
    }
}

std::chrono::milliseconds TransferEngine::untilNextDue(TransferClock::time_point now,
                                                       std::chrono::milliseconds wait) const {
    if (running_.size() >= static_cast<std::size_t>(limits_.maxInFlight)) {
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
            finished.push_back(failedAtOnce(queued.request, "no transfer handle"));
        }
        queue_.clear();
        return finished;
    }

    startDue(TransferClock::now(), finished);

    int stillRunning = 0;
    curl_multi_perform(multi_, &stillRunning);
    collectFinished(finished);
    if (finished.empty()) {
        const auto timeout = untilNextDue(TransferClock::now(), wait);
        if (timeout.count() > 0) {
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
        }
        curl_multi_perform(multi_, &stillRunning);
        collectFinished(finished);
    }
    // Slots freed just now start at once rather than a poll later.
    if (!finished.empty() && !queue_.empty()) {
        startDue(TransferClock::now(), finished);
        curl_multi_perform(multi_, &stillRunning);
    }
    return finished;
}

std::vector<TransferProgress> TransferEngine::progress() const {
    std::vector<TransferProgress> result;
    result.reserve(running_.size());
    for (const auto& transfer : running_) {
        TransferProgress entry;
        entry.id = transfer->request.id;
        entry.received = transfer->received;
        entry.startedAt = transfer->startedAt;
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK) {
            entry.expected = length;
        }
        result.push_back(entry);
    }
    return result;
}
