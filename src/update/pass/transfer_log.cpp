// A failed result in, its log line (or the cause as text) out.
#include "pass/transfer_log.h"

#include "base/log_text.h"
#include "base/text.h"
#include "report/dated_log.h"

namespace {

// The URL and the causes come from outside (a name, a server's answer).
std::string describe(const std::string& url, const TransferResult& result) {
    std::string text = loggedText(url) + " - " + loggedText(result.errorText);
    if (!result.redirectUrl.empty()) {
        text += ", redirected to " + loggedText(result.redirectUrl, kQuotedTextBytes);
    }
    return text + " (HTTP " + decimalText(result.httpStatus) + ")";
}

}  // namespace

void logTransferFailure(const std::string& url, const TransferResult& result) {
    appendLog("Transfer failed: " + describe(url, result));
}

void logTransferRetry(const std::string& url, const TransferResult& result) {
    appendLog("Transfer retried: " + describe(url, result));
}

void logServerUnavailable(std::size_t filesNotUpdated) {
    appendLog("Update server unavailable, " + unsignedDecimalText(filesNotUpdated) +
              (filesNotUpdated == 1 ? " file" : " files") + " not updated");
}

std::string transferFailureText(const TransferResult& result) {
    std::string failure = result.errorText;
    if (result.httpStatus != 0) {
        failure += " (HTTP " + decimalText(static_cast<int>(result.httpStatus)) + ")";
    }
    return failure;
}
