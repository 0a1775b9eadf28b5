#pragma once
// The log lines of a transfer that failed for good, or is tried again.

#include <string>

#include "transfer/transfer_engine.h"

// "Transfer failed: URL - cause (HTTP status)"
void logTransferFailure(const std::string& url, const TransferResult& result);

// "Transfer retried: URL - cause (HTTP status)", once per retry.
void logTransferRetry(const std::string& url, const TransferResult& result);
