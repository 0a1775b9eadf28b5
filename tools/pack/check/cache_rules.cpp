// Cache-Control, Expires and Date ─► how long a shared cache may keep the
// response ─► the warnings for metadata (too long) and packed files (not
// at all).
#include "check/cache_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace {

std::string_view trimmed(std::string_view text) {
    // Strips spaces, tabs and double quotes at both ends, so max-age="60" reads as 60; quotes
    // inside the text are kept.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '"')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '"')) {
        text.remove_suffix(1);
    }
    return text;
}

struct CacheDirectives {
    bool notStored = false;     // no-store or private: no shared cache keeps it
    bool revalidated = false;   // no-cache: kept, but asked about every time
    std::optional<std::int64_t> maxAge;
    std::optional<std::int64_t> sharedMaxAge;
};

// Delta-seconds: digits only; values beyond a century are taken as that.
std::optional<std::int64_t> secondsValue(std::string_view text) {
    // A sign, a decimal point or an empty value is rejected, and the caller then records that
    // directive as absent.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    constexpr std::int64_t kCentury = 100LL * 365 * 24 * 3600;
    std::int64_t value = 0;
    for (const char digit : text) {
        // Clamping at every step keeps value * 10 + 9 far inside int64, so "99999999999999999999"
        // yields kCentury instead of overflowing.
        value = std::min(kCentury, value * 10 + (digit - '0'));
    }
    return value;
}

CacheDirectives directivesOf(std::string_view cacheControl) {
    CacheDirectives directives;
    while (!cacheControl.empty()) {
        const std::size_t comma = cacheControl.find(',');
        const std::string_view item = trimmed(cacheControl.substr(0, comma));
        // With no comma left the rest is consumed whole, which ends the loop; an empty item
        // between commas matches no branch and is skipped.
        cacheControl.remove_prefix(comma == std::string_view::npos ? cacheControl.size() : comma + 1);
        const std::size_t equals = item.find('=');
        const std::string name = lowerAscii(trimmed(item.substr(0, equals)));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trimmed(item.substr(equals + 1));
        // Names are compared lower-cased, unknown directives are ignored, and a repeated max-age
        // or s-maxage keeps its last value.
        if (name == "no-store" || name == "private") {
            directives.notStored = true;
        } else if (name == "no-cache") {
            directives.revalidated = true;
        } else if (name == "max-age") {
            directives.maxAge = secondsValue(value);
        } else if (name == "s-maxage") {
            directives.sharedMaxAge = secondsValue(value);
        }
    }
    return directives;
}

std::string durationText(std::int64_t seconds) {
    // Integer division truncates: 90000 s is under two days and prints "25 h", 172800 prints "2
    // days", 119 prints "119 s".
    if (seconds >= 2 * 24 * 3600) {
        return decimalText(seconds / (24 * 3600)) + " days";
    }
    if (seconds >= 2 * 3600) {
        return decimalText(seconds / 3600) + " h";
    }
    if (seconds >= 120) {
        return decimalText(seconds / 60) + " min";
    }
    return decimalText(seconds) + " s";
}

// "Cache-Control: max-age=86400" or "Expires: ..." as the headers said it.
std::string quotedHeaders(const CachingHeaders& headers) {
    if (!headers.cacheControl.empty()) {
        return "Cache-Control: " + headers.cacheControl;
    }
    return "Expires: " + headers.expires;
}

}  // namespace

std::optional<std::int64_t> sharedCacheSeconds(const CachingHeaders& headers) {
    const CacheDirectives directives = directivesOf(headers.cacheControl);
    // These win over any age, so "no-cache, max-age=600" gives 0; s-maxage then wins over max-age,
    // so "max-age=600, s-maxage=60" gives 60, and an unreadable s-maxage falls through to max-age.
    if (directives.notStored || directives.revalidated) {
        return 0;
    }
    if (directives.sharedMaxAge) {
        return directives.sharedMaxAge;
    }
    if (directives.maxAge) {
        return directives.maxAge;
    }
    if (headers.expires.empty()) {
        return std::nullopt;
    }
    // curl_getdate returns -1 for text it cannot parse; a missing Date is made -1 too, so it also
    // gives 0. Expires one hour after Date gives 3600, and Expires before Date gives 0.
    const time_t expires = curl_getdate(headers.expires.c_str(), nullptr);
    const time_t date = headers.date.empty() ? -1 : curl_getdate(headers.date.c_str(), nullptr);
    if (expires < 0 || date < 0) {
        return 0;  // an Expires that cannot be read means already expired
    }
    return expires > date ? static_cast<std::int64_t>(expires - date) : 0;
}

std::string metadataCachingProblem(const CachingHeaders& headers) {
    const std::optional<std::int64_t> seconds = sharedCacheSeconds(headers);
    // Headers that say nothing pass; e.g. max-age=86400 exceeds 300 and reports "caches may keep
    // it for 24 h".
    if (!seconds || *seconds <= kLongestMetadataCacheSeconds) {
        return {};
    }
    return "caches may keep it for " + durationText(*seconds) + " (" + quotedHeaders(headers) +
           "): players get the previous release, or a manifest its statement does not cover, "
           "that long after an upload; serve it with max-age=" +
           decimalText(kLongestMetadataCacheSeconds) + " or less, or no-cache";
}

std::string packedCachingProblem(const CachingHeaders& headers) {
    // Only no-store or private trigger this; no-cache alone passes because caches still keep the
    // file and revalidate it.
    if (!directivesOf(headers.cacheControl).notStored) {
        return {};
    }
    return "no cache may keep it (" + quotedHeaders(headers) +
           "): every player's request goes to the origin server; let caches keep packed files "
           "and chunks (revalidated by Last-Modified or ETag)";
}
