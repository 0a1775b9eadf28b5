// Header line ─► name and trimmed value ─► the one field it sets. Strict:
// a value not exactly in its form counts as absent.
#include "transfer/response_headers.h"

#include <string>

#include <curl/curl.h>

#include "base/text.h"

namespace {

// Leading decimal digits, no sign, no leading zero unless the number is 0,
// taken off text.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
    // Digits are counted first, then readStrictDecimal takes them. "007" or a value beyond
    // UINT64_MAX returns nothing, and text keeps its prefix.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    std::uint64_t value = 0;
    if (digits == 0 || !readStrictDecimal(text.substr(0, digits), UINT64_MAX, value)) {
        return std::nullopt;
    }
    text.remove_prefix(digits);
    return value;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// "HTTP/1.1 206 Partial Content", "HTTP/2 200": the three digits after the
// version; 0 when there are none.
long statusOf(std::string_view line) {
    // "HTTP/2 200" has its space at index 6 and size 10 = 6 + 4, so exactly three characters
    // follow.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return 0;
    }
    const std::string_view code = line.substr(space + 1, 3);
    long status = 0;
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    // A fourth digit, as in "HTTP/1.1 2000", is not a status and yields 0.
    const bool ended = line.size() == space + 4 || line[space + 4] == ' ' || line[space + 4] == '\r' ||
                       line[space + 4] == '\n';
    return ended ? status : 0;
}

}  // namespace

std::optional<std::uint64_t> contentRangeStart(std::string_view value) {
    const std::optional<ByteRange> range = contentRangeBytes(value);
    return range ? std::optional<std::uint64_t>(range->first) : std::nullopt;
}

std::optional<ByteRange> contentRangeBytes(std::string_view value) {
    // "bytes " is six characters, matched without case.
    if (!startsWithIgnoringCase(value, "bytes ")) {
        return std::nullopt;
    }
    value.remove_prefix(6);
    const std::optional<std::uint64_t> first = takeNumber(value);
    if (!first || !takeChar(value, '-')) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> last = takeNumber(value);
    // A range whose LAST is below FIRST is refused.
    if (!last || *last < *first || !takeChar(value, '/')) {
        return std::nullopt;
    }
    // An unknown total "*" is accepted as it stands.
    if (value == "*") {
        return ByteRange{*first, *last};
    }
    const std::optional<std::uint64_t> total = takeNumber(value);
    // The total must end the value and exceed LAST: "bytes 0-99/100" is taken, "bytes 0-100/100"
    // is refused.
    if (!total || !value.empty() || *last >= *total) {
        return std::nullopt;
    }
    return ByteRange{*first, *last};
}

std::optional<std::chrono::seconds> retryAfterValue(std::string_view value, std::int64_t nowUnixSeconds) {
    if (value.empty()) {
        return std::nullopt;
    }
    // Unlike Content-Range numbers, leading zeros are allowed here.
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        // Any run of digits counts, leading zeros too; a huge one is capped.
        std::uint64_t seconds = 0;
        for (const char c : value) {
            seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
            // The check comes before the next digit, so the value stays below 86399 × 10 + 9 and
            // never overflows.
            if (seconds >= static_cast<std::uint64_t>(kLongestRetryAfterRead.count())) {
                return kLongestRetryAfterRead;
            }
        }
        return std::chrono::seconds(seconds);
    }
    // curl_getdate reads a NUL-terminated string, which a string_view does not give.
    const std::string text(value);
    const time_t date = curl_getdate(text.c_str(), nullptr);
    // curl_getdate returns -1 for text it cannot read as a date.
    if (date == static_cast<time_t>(-1)) {
        return std::nullopt;
    }
    const std::int64_t ahead = static_cast<std::int64_t>(date) - nowUnixSeconds;
    if (ahead <= 0) {
        return std::chrono::seconds(0);
    }
    return ahead >= kLongestRetryAfterRead.count() ? kLongestRetryAfterRead : std::chrono::seconds(ahead);
}

void ResponseHeaders::addLine(std::string_view line, std::int64_t nowUnixSeconds) {
    // After an interim "100 Continue", the final status line clears everything that came before
    // it.
    if (startsWithIgnoringCase(line, "HTTP/")) {
        *this = ResponseHeaders{};
        status = statusOf(line);
        return;
    }
    // Lines without a colon, such as the blank CR LF that ends the header, change nothing.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = withoutBlanks(line.substr(colon + 1));
    if (equalsIgnoringAsciiCase(name, "content-range")) {
        const std::optional<ByteRange> range = contentRangeBytes(value);
        // Both fields are set together, so a later malformed Content-Range clears an earlier good
        // one.
        rangeStart = range ? std::optional<std::uint64_t>(range->first) : std::nullopt;
        rangeLast = range ? std::optional<std::uint64_t>(range->last) : std::nullopt;
    } else if (equalsIgnoringAsciiCase(name, "retry-after")) {
        // The latest Retry-After wins, even one that reads as nothing.
        retryAfter = retryAfterValue(value, nowUnixSeconds);
    }
}

std::optional<std::uint64_t> responseBodyOffset(long status, std::uint64_t resumeFrom,
                                                const std::optional<std::uint64_t>& rangeStart) {
    // A 200 carries the whole resource from byte 0 whatever was asked, and the caller has to start
    // its copy over.
    if (status == 200) {
        return 0;
    }
    // Comparing with an empty rangeStart is false, so a 206 without a good Content-Range is
    // refused.
    if (status == 206 && resumeFrom > 0 && rangeStart == resumeFrom) {
        return resumeFrom;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> responseBodyOffset(long status, std::uint64_t resumeFrom, std::uint64_t rangeEnd,
                                                const ResponseHeaders& headers) {
    // rangeEnd 0 means an open-ended request, which keeps the looser rule.
    if (rangeEnd == 0) {
        return responseBodyOffset(status, resumeFrom, headers.rangeStart);
    }
    if (status == 200) {
        return 0;
    }
    // For resumeFrom 1000 and rangeEnd 2000, only "bytes 1000-1999/…" is taken, and resumeFrom 0
    // is allowed here.
    if (status == 206 && headers.rangeStart == resumeFrom && headers.rangeLast &&
        *headers.rangeLast + 1 == rangeEnd) {
        return resumeFrom;
    }
    return std::nullopt;
}
