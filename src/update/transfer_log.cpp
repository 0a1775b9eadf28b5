#include "update/transfer_log.h"

#include "shell/dated_log.h"

namespace {

std::string describe(const std::string& url, const TransferResult& result) {
    return url + " - " + result.errorText + " (HTTP " + std::to_string(result.httpStatus) + ")";
}

}  // namespace

void logTransferFailure(const std::string& url, const TransferResult& result) {
    appendLog("Transfer failed: " + describe(url, result));
}

void logTransferRetry(const std::string& url, const TransferResult& result) {
    appendLog("Transfer retried: " + describe(url, result));
}
