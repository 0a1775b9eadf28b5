// Arbitrary bytes as the header of an HTTP response to a request for the
// bytes from some offset on: the header lines go through the transfer
// engine's reader one by one as libcurl hands them over, and the answer
// must be taken as a body from the offset asked for only when it is a 200
// (from 0) or a 206 whose Content-Range starts exactly there; Retry-After
// stays within its bound.
//
//   input: [8 bytes: offset asked for] [header bytes, split at each LF]

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "transfer/response_headers.h"

namespace {

// A fixed "now" (2026-01-01): dates in Retry-After are read against it.
constexpr std::int64_t kNow = 1767225600;

bool startsWithHttp(std::string_view line) {
    if (line.size() < 5) {
        return false;
    }
    const char* http = "http/";
    for (std::size_t i = 0; i < 5; ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
        if (c != http[i]) {
            return false;
        }
    }
    return true;
}

// Content-Range values spelled from three numbers of the input are read as
// their first number exactly when first <= last < total.
void checkSpelledRange(std::uint64_t first, std::uint64_t last, std::uint64_t total) {
    const std::string value = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                              std::to_string(total);
    const std::optional<std::uint64_t> start = contentRangeStart(value);
    require(start.has_value() == (first <= last && last < total), "a spelled range read rightly");
    require(!start || *start == first, "a spelled range starts at its first byte");
    const std::optional<std::uint64_t> open = contentRangeStart("bytes " + std::to_string(first) + "-" +
                                                                std::to_string(last) + "/*");
    require(open.has_value() == (first <= last), "a range of unknown total read rightly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t resumeFrom = 0;
    std::memcpy(&resumeFrom, data, 8);
    // Small offsets are the ones a header spells by chance.
    resumeFrom &= 0xFFFF;
    const std::string_view headers(reinterpret_cast<const char*>(data) + 8, size - 8);

    ResponseHeaders read;
    long lastStatus = 0;
    bool anyStatusLine = false;
    std::size_t start = 0;
    while (start < headers.size()) {
        const std::size_t lf = headers.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? headers.size() : lf + 1;
        const std::string_view line = headers.substr(start, end - start);
        read.addLine(line, kNow);
        if (startsWithHttp(line)) {
            anyStatusLine = true;
            lastStatus = read.status;
            // A new response: nothing of the earlier one stays.
            require(!read.rangeStart && !read.retryAfter, "a status line starts afresh");
        }
        start = end;
    }
    require(read.status == lastStatus, "the status is the latest status line's");
    require(anyStatusLine || read.status == 0, "no status without a status line");
    require(read.status >= 0 && read.status <= 999, "a status has three digits");
    if (read.retryAfter) {
        require(read.retryAfter->count() >= 0 && *read.retryAfter <= kLongestRetryAfterRead,
                "Retry-After within its bound");
    }

    const std::optional<std::uint64_t> offset = responseBodyOffset(read.status, resumeFrom, read.rangeStart);
    if (offset) {
        require((read.status == 200 && *offset == 0) ||
                    (read.status == 206 && resumeFrom > 0 && *offset == resumeFrom && read.rangeStart == resumeFrom),
                "a body taken only from the answer asked for");
    } else {
        require(read.status != 200, "a 200 is always taken");
    }

    std::uint64_t numbers[3] = {};
    std::memcpy(numbers, data, std::min<std::size_t>(size, sizeof numbers));
    checkSpelledRange(numbers[0] & 0xFFFFF, numbers[1] & 0xFFFFF, numbers[2] & 0xFFFFF);
    return 0;
}
