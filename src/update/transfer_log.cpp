/*
 * Logs failed and retried transfers as one line each, giving the URL, the error text and the HTTP
 * status.
 */
#include "update/transfer_log.h"

#include "shell/dated_log.h"
#include "update/number_text.h"

namespace {

// Both loggers share this layout; only the prefix differs.
std::string describe(const std::string& url, const TransferResult& result) {
    return url + " - " + result.errorText + " (HTTP " + decimalText(result.httpStatus) + ")";
}

}  // namespace

void logTransferFailure(const std::string& url, const TransferResult& result) {
    appendLog("Transfer failed: " + describe(url, result));
}

void logTransferRetry(const std::string& url, const TransferResult& result) {
    appendLog("Transfer retried: " + describe(url, result));
}
