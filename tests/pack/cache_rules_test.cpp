// Which caching headers the deployment check warns about: the small files
// kept for long, packed files no cache may keep; and how the headers are
// gathered from the response's lines.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "check/cache_rules.h"
#include "check/caching_headers.h"

namespace {

struct CachingCase {
    const char* cacheControl;
    const char* expires;
    const char* date;
    std::optional<std::int64_t> seconds;
    const char* metadataFragment;  // empty: no warning for update.dat
    bool packedWarned;
};

TEST(CacheRules, JudgeHowLongSharedCachesMayKeepAResponse) {
    // Worked rows: max-age=300 gives no update.dat warning but 301 does, so that warning starts
    // above 300 seconds. s-maxage=60 wins over max-age=86400. A max-age past 64 bits is held at
    // 100 years. Expires two hours after Date gives 7200. With max-age=60 present, a far Expires
    // is ignored. Only no-store and private make the packed-file check warn.
    const CachingCase cases[] = {
        {"", "", "", std::nullopt, "", false},
        {"max-age=86400", "", "", 86400, "caches may keep it for 24 h (Cache-Control: max-age=86400)", false},
        {"public, max-age=604800, immutable", "", "", 604800, "for 7 days", false},
        {"max-age=300", "", "", 300, "", false},
        {"max-age=301", "", "", 301, "for 5 min", false},
        {"s-maxage=60, max-age=86400", "", "", 60, "", false},
        {"S-MaxAge=\"7200\"", "", "", 7200, "for 2 h", false},
        {"no-cache", "", "", 0, "", false},
        {"max-age=0", "", "", 0, "", false},
        {"no-store", "", "", 0, "", true},
        {"private, max-age=600", "", "", 0, "", true},
        {"max-age=soon", "", "", std::nullopt, "", false},
        {"max-age=99999999999999999999", "", "", 100LL * 365 * 24 * 3600, "days", false},
        {"", "Thu, 01 Jan 2026 02:00:00 GMT", "Thu, 01 Jan 2026 00:00:00 GMT", 7200,
         "for 2 h (Expires: Thu, 01 Jan 2026 02:00:00 GMT)", false},
        {"", "0", "Thu, 01 Jan 2026 00:00:00 GMT", 0, "", false},
        {"max-age=60", "Thu, 01 Jan 2099 00:00:00 GMT", "Thu, 01 Jan 2026 00:00:00 GMT", 60, "", false},
    };
    for (const CachingCase& c : cases) {
        // The rows have no names, so each failure is labelled with its Cache-Control and Expires
        // text.
        SCOPED_TRACE(std::string(c.cacheControl) + " | " + c.expires);
        CachingHeaders headers;
        headers.cacheControl = c.cacheControl;
        headers.expires = c.expires;
        headers.date = c.date;
        EXPECT_EQ(sharedCacheSeconds(headers), c.seconds);
        const std::string metadata = metadataCachingProblem(headers);
        // An empty fragment has to be checked as an exact empty result, because find("") matches
        // at 0 in any string and would pass every warning.
        if (std::string(c.metadataFragment).empty()) {
            EXPECT_EQ(metadata, "");
        } else {
            EXPECT_NE(metadata.find(c.metadataFragment), std::string::npos) << metadata;
        }
        // Only whether packedCachingProblem returns any text is compared, not its wording.
        EXPECT_EQ(!packedCachingProblem(headers).empty(), c.packedWarned);
    }
}

// Expected: the headers of the interim 100 Continue response are dropped once a new status line
// starts. Repeated Cache-Control lines, in any case of the name, are joined with ", ". Blanks
// around a value are trimmed. EXPIRES matches case-insensitively.
TEST(CachingHeaders, AreGatheredFromTheLinesOfTheLastResponse) {
    CachingHeaders headers;
    for (const char* line : {"HTTP/1.1 100 Continue\r\n", "Cache-Control: no-store\r\n", "\r\n",
                             "HTTP/2 200\r\n", "cache-control: public\r\n", "Cache-Control:  max-age=60 \r\n",
                             "Content-Encoding: gzip\r\n", "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\n",
                             "EXPIRES: 0\r\n", "\r\n"}) {
        // take is fed each raw line with its CRLF, one at a time and in arrival order, including
        // the blank lines that end each response.
        headers.take(line);
    }
    EXPECT_EQ(headers.cacheControl, "public, max-age=60");
    EXPECT_EQ(headers.contentEncoding, "gzip");
    EXPECT_EQ(headers.date, "Thu, 01 Jan 2026 00:00:00 GMT");
    EXPECT_EQ(headers.expires, "0");
}

}  // namespace
