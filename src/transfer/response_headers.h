#pragma once
// What an HTTP response's header says about its body, read from the header
// lines as bytes, whatever they hold, apart from libcurl so that it can be
// tested and fuzzed alone:
//
//   header lines ─► ResponseHeaders::addLine ─► status, Content-Range start,
//                                               Retry-After
//   status + Content-Range + the offset asked for ─► responseBodyOffset
//       ─► where the body starts in the resource, or refused
//
// A status line starts a new response (an interim 1xx, or a redirect that
// is not followed): what the earlier one said is forgotten.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

// Retry-After values beyond this are taken as this (a day): the retry
// policy caps them far lower anyway.
inline constexpr std::chrono::seconds kLongestRetryAfterRead{24 * 60 * 60};

struct ResponseHeaders {
    long status = 0;  // of the latest status line; 0 before one came
    // The first byte "Content-Range: bytes FIRST-LAST/TOTAL" (or /*) names,
    // when the response has one that is well formed (FIRST <= LAST < TOTAL).
    std::optional<std::uint64_t> rangeStart;
    std::optional<std::uint64_t> rangeLast;  // LAST of the same header
    // From "Retry-After: SECONDS" or an HTTP date after nowUnixSeconds.
    std::optional<std::chrono::seconds> retryAfter;

    // Takes one header line as received, with or without its CR LF.
    void addLine(std::string_view line, std::int64_t nowUnixSeconds);
};

// The offset of the resource the body of this answer starts at: 0 for a
// 200, resumeFrom for a 206 to a range request (resumeFrom > 0) whose
// Content-Range starts there. Nothing for any other answer.
std::optional<std::uint64_t> responseBodyOffset(long status, std::uint64_t resumeFrom,
                                                const std::optional<std::uint64_t>& rangeStart);

// The same for a closed range request [resumeFrom, rangeEnd) when rangeEnd
// is above 0: a 206 must name exactly that range, from resumeFrom (0 too)
// to rangeEnd - 1.
std::optional<std::uint64_t> responseBodyOffset(long status, std::uint64_t resumeFrom, std::uint64_t rangeEnd,
                                                const ResponseHeaders& headers);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// "bytes FIRST-LAST/TOTAL" or "bytes FIRST-LAST/*": FIRST and LAST when
// well formed.
std::optional<ByteRange> contentRangeBytes(std::string_view value);

// FIRST of contentRangeBytes.
std::optional<std::uint64_t> contentRangeStart(std::string_view value);

// "SECONDS" (digits only) or an HTTP date, as seconds from now (0 for a
// date already past). Nothing when it is neither.
std::optional<std::chrono::seconds> retryAfterValue(std::string_view value, std::int64_t nowUnixSeconds);
