#pragma once
// Requests run to their end on one transfer engine, transient failures
// tried again as the updater tries them (the same retry policy), so the
// check reports what players would still meet after their retries.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/transfer_engine.h"

namespace pack {

// Runs every request (ids unique) until each succeeded or failed for good,
// calling ended with each final result, and tick every loop.
void runToEnd(TransferEngine& engine, std::vector<TransferRequest> requests,
              const std::function<void(const TransferResult&)>& ended,
              const std::function<void()>& tick = {});

// Why a transfer failed, in a few words: "HTTP 404", "HTTP 301 redirect to
// URL: ...", "served with Content-Encoding gzip: ...", or libcurl's text.
std::string failureText(const TransferResult& result);

}  // namespace pack
