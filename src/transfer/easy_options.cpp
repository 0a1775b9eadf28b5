// The refusal as one line for the log, and the test seam's one setting.
#include "transfer/easy_options.h"

#include <atomic>

#include "base/text.h"

namespace {

// -1: none. Read by the transfer thread, set by a test before it starts.
std::atomic<long> refusedForTests{-1};

}  // namespace

bool EasyOptions::isRefusedForTests(CURLoption option) {
    return refusedForTests.load(std::memory_order_relaxed) == static_cast<long>(option);
}

std::string EasyOptions::refusal() const {
    if (!refused_) {
        return {};
    }
    const curl_easyoption* known = curl_easy_option_by_id(*refused_);
    const std::string name =
        known != nullptr ? std::string(known->name) : decimalText(static_cast<long long>(*refused_));
    return "option " + name + " refused (" + curl_easy_strerror(code_) + ")";
}

void refuseEasyOptionForTests(std::optional<CURLoption> option) {
    refusedForTests.store(option ? static_cast<long>(*option) : -1L, std::memory_order_relaxed);
}
