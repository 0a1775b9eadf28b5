#pragma once
// The log lines of a transfer that failed for good, or is tried again, and
// the cause of a failed range as the chunk and delta log lines give it:
//
//   TransferResult ─► cause (and HTTP status) ─► one log line, or the text
//     a caller's own line quotes

#include <cstddef>
#include <string>

#include "transfer/transfer_engine.h"

// "Transfer failed: URL - cause (HTTP status)", or for a redirect (never
// followed) "Transfer failed: URL - cause, redirected to LOCATION (HTTP
// status)"; outside text escaped (base/log_text.h).
void logTransferFailure(const std::string& url, const TransferResult& result);

// "Transfer retried: URL - cause (HTTP status)", once per retry.
void logTransferRetry(const std::string& url, const TransferResult& result);

// "Update server unavailable, N files not updated": the one line for the
// files a pass left when the server stopped answering.
void logServerUnavailable(std::size_t filesNotUpdated);

// "cause (HTTP status)", or only the cause when no status came: why a
// chunk's or a delta's range failed, inside their own log lines.
std::string transferFailureText(const TransferResult& result);
