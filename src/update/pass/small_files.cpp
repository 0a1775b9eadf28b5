// A small file's URL in, its bytes in a local file out (or a logged
// failure). See small_files.h.
#include "pass/small_files.h"

#include <cstdio>
#include <optional>

#include "base/text.h"
#include "pass/transfer_log.h"
#include "pass/user_messages.h"
#include "report/platform_seam.h"
#include "transfer/file_sink.h"
#include "transfer/retry_policy.h"
#include "transfer/transfer_percent.h"
#include "transfer/try_budget.h"

namespace {

// Each engine run waits at most this long, so progress and the status line refresh about ten times
// a second while a fetch waits.
constexpr std::chrono::milliseconds kLoopWait{100};

}  // namespace

WholeFetch SmallFiles::fetch(const std::string& url, const std::string& path, std::uint64_t cap,
                             bool missingIsNormal, std::vector<TransferResult>* others) {
    // With a single URL the index that answered is always 0, so it is discarded.
    std::size_t answeredBy = 0;
    return fetchAny({url}, path, cap, answeredBy, missingIsNormal, others);
}

WholeFetch SmallFiles::fetchAny(const std::vector<std::string>& urls, const std::string& path, std::uint64_t cap,
                                std::size_t& answeredBy, bool missingIsNormal, std::vector<TransferResult>* others) {
    // Reset before any early return, so a caller reading answeredBy after a failure sees 0.
    answeredBy = 0;
    FileSink sink(path, cap);
    if (urls.empty()) {
        return WholeFetch::Failed;
    }
    if (!sink.open()) {
        showMessage(cannotWriteMessage(path), kUpdatingErrorCaption);
        return WholeFetch::Failed;
    }
    // The budget starts once, at the first try, and every mirror and retry of this file draws on
    // it.
    const TryBudget budget = TryBudget::startingAt(TransferClock::now(), kManifestBudget, kManifestTry);
    // One request object, and so one id, serves every try; only its URL changes, which is why
    // waitFor can match each retry's result by that id.
    TransferRequest request{ids_.issue(RequestKind::SmallFile), urls.front(), 0, &sink};
    budget.applyTo(request);
    request.decodeContent = true;  // small text files: a coded answer is decoded
    const std::uint64_t id = request.id;
    engine_.add(request);
    for (int failed = 0;;) {
        setStatusText(connectingStatus_);
        TransferResult result = waitFor(id, path, others);
        // A body that arrived but could not be written out counts as a failed try, so it goes
        // through the retry path like a network failure.
        if (result.succeeded && !sink.close()) {
            result.succeeded = false;
            result.errorText = "the downloaded file could not be written";
        }
        if (result.succeeded) {
            ids_.release(id);
            return WholeFetch::Arrived;
        }
        // Being over the cap ends the fetch without a retry: another try would only send the same
        // oversized answer.
        if (sink.overCap()) {
            result.errorText = "cut off at its cap of " + unsignedDecimalText(sink.cap()) + " bytes";
            logTransferFailure(request.url, result);
            sink.close();
            std::remove(path.c_str());
            ids_.release(id);
            return WholeFetch::CutOff;
        }
        // Copied because tryAgain rewrites request.url, and the log must name the URL that failed.
        const std::string tried = request.url;
        if (!tryAgain(request, result, urls, answeredBy, failed, budget)) {
            // A 404 stays silent only when the caller said a missing file is normal; any other
            // failure is logged.
            if (!missingIsNormal || result.httpStatus != 404) {
                logTransferFailure(tried, result);
            }
            ids_.release(id);
            return WholeFetch::Failed;
        }
        logTransferRetry(tried, result);
    }
}

// A failed try goes on at once with the next mirror while the budget has
// room for it; after the last mirror, the retry policy decides and the
// first one is asked again after its pause.
bool SmallFiles::tryAgain(TransferRequest& request, const TransferResult& result,
                          const std::vector<std::string>& urls, std::size_t& at, int& failed,
                          const TryBudget& budget) {
    // With three mirrors, failures at 0 and 1 move on at once to 1 and 2 without a pause or a
    // counted failure; a failure at 2 goes to the retry policy.
    if (at + 1 < urls.size()) {
        if (!budget.fits(TransferClock::now())) {
            return false;
        }
        request.url = urls[++at];
        engine_.add(request);
        return true;
    }
    // Once the engine reports the server unavailable, no further try is made.
    if (engine_.serverUnavailable()) {
        return false;
    }
    // The retry is aimed at the first mirror; if the policy refuses it, the URL goes back to the
    // last one tried, so request.url and answeredBy agree.
    request.url = urls.front();
    if (!queueRetry(engine_, request, result, failed, &budget)) {
        request.url = urls[at];
        return false;
    }
    at = 0;
    return true;
}

// Runs the engine until the request ends, the file's progress shown.
TransferResult SmallFiles::waitFor(std::uint64_t id, const std::string& path, std::vector<TransferResult>* others) {
    std::optional<TransferResult> ended;
    while (!ended) {
        for (TransferResult& other : engine_.run(kLoopWait)) {
            if (other.id == id) {
                ended = std::move(other);
            } else if (others != nullptr) {
                others->push_back(std::move(other));
            }
        }
        showProgress(path);
    }
    return std::move(*ended);
}

void SmallFiles::showProgress(const std::string& name) const {
    for (const TransferProgress& transfer : engine_.progress()) {
        // A transfer whose size is unknown and which has received nothing would show a meaningless
        // percent, so it is skipped.
        if (transfer.expected < 0 && transfer.received == 0) {
            continue;  // still connecting, or waiting for the answer
        }
        const int percent =
            transferPercent(static_cast<double>(transfer.expected), static_cast<double>(transfer.received));
        setProgressPercent(percent);
        setStatusText("Updating " + name + " - " + decimalText(percent) + "%");
    }
}
