// The option's text in, bytes per second or one error line out. See
// rate_option.h.
#include "transfer/rate_option.h"

#include "base/log_text.h"
#include "base/text.h"

namespace {

// Only k, K and M are suffixes. Any other last character, such as a lowercase m, stays among the
// digits for readStrictDecimal.
std::uint64_t suffixFactor(char last) {
    switch (last) {
    case 'k':
    case 'K':
        return 1024;
    case 'M':
        return 1024 * 1024;
    default:
        return 1;
    }
}

}  // namespace

RateOption parseRateOption(std::string_view text) {
    RateOption option;
    // Empty text takes factor 1 and leaves the digits empty.
    const std::uint64_t factor = text.empty() ? 1 : suffixFactor(text.back());
    const std::string_view digits = factor == 1 ? text : text.substr(0, text.size() - 1);
    std::uint64_t count = 0;
    // Bounding the count by kMaxRate / factor keeps count × factor from overflowing. With M the
    // bound is 1048576, so 1048576M is exactly kMaxRate. "800k" gives 819200; "1000" passes the
    // read but is below kMinRate.
    if (readStrictDecimal(digits, kMaxRate / factor, count) && count * factor >= kMinRate) {
        option.bytesPerSecond = count * factor;
        return option;
    }
    option.error = "Invalid --max-rate \"" + loggedText(text, kQuotedTextBytes) +
                   "\": give bytes per second as a whole number, with k (1024) or M (1048576) "
                   "after it if wanted, from 1k to 1048576M";
    return option;
}

RateOption maxRateFromWords(const std::vector<std::string_view>& words) {
    constexpr std::string_view kName = "--max-rate";
    RateOption found;
    // The loop stops at the first refused rate, so it is the error even if a valid one follows. A
    // later valid rate replaces an earlier one.
    for (std::size_t i = 0; i < words.size() && found.error.empty(); ++i) {
        const std::string_view word = words[i];
        if (word == kName) {
            // The rate word is consumed here so it is never read as an option itself.
            found = i + 1 < words.size()
                        ? parseRateOption(words[++i])
                        : RateOption{0, "--max-rate needs a rate after it, such as 800k or 2M"};
        } else if (word.size() > kName.size() && word.substr(0, kName.size()) == kName &&
                   word[kName.size()] == '=') {
            found = parseRateOption(word.substr(kName.size() + 1));
        }
    }
    return found;
}
