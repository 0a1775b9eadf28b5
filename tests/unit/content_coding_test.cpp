// Which content codings a response may carry: identity always; for the
// small files decoded on the way, what libcurl decodes; for packed files
// and chunks nothing else.

#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "transfer/content_coding.h"

namespace {

// Feature masks as reported by curl_version_info: zlib alone, or zlib, brotli and zstd together.
constexpr int kZlibOnly = CURL_VERSION_LIBZ;
constexpr int kAll = CURL_VERSION_LIBZ | CURL_VERSION_BROTLI | CURL_VERSION_ZSTD;

// decodedAccepted is the expected answer when the request decodes the body, rawAccepted when it
// takes the bytes unchanged.
struct CodingCase {
    const char* header;
    int curlFeatures;
    bool decodedAccepted;
    bool rawAccepted;
};

// An empty header counts as identity, and a repeated identical coding counts as that coding once.
// Two different codings, an unknown coding, or a coding with parameters is refused in both modes.
TEST(ContentCoding, IsAcceptedByWhatTheRequestTakes) {
    const CodingCase cases[] = {
        {"", kZlibOnly, true, true},
        {"identity", kZlibOnly, true, true},
        {" Identity \r\n", kZlibOnly, true, true},
        {"gzip", kZlibOnly, true, false},
        {"X-GZIP", kZlibOnly, true, false},
        {"deflate", kZlibOnly, true, false},
        {"gzip", 0, false, false},
        {"br", kZlibOnly, false, false},
        {"br", kAll, true, false},
        {"zstd", kAll, true, false},
        {"gzip, br", kZlibOnly, false, false},
        {"gzip, gzip", kZlibOnly, true, false},
        {"identity, identity", 0, true, true},
        {"compress", kAll, false, false},
        {"gzip;q=1", kAll, false, false},
    };
    // The header is normalised once, then judged both as a decoded and as a raw request.
    for (const CodingCase& c : cases) {
        const std::string coding = normalContentCoding(c.header);
        EXPECT_EQ(contentCodingAccepted(coding, true, c.curlFeatures), c.decodedAccepted)
            << "'" << c.header << "' decoded";
        EXPECT_EQ(contentCodingAccepted(coding, false, c.curlFeatures), c.rawAccepted)
            << "'" << c.header << "' raw";
    }
}

// Spaces, tabs and the CR LF ending are trimmed before lower-casing, so a bare CR LF becomes the
// empty coding.
TEST(ContentCoding, IsComparedTrimmedAndInLowerCase) {
    EXPECT_EQ(normalContentCoding("  GZip\t\r\n"), "gzip");
    EXPECT_EQ(normalContentCoding("\r\n"), "");
}

}  // namespace
