// Content-Encoding value ─► normalised text ─► each listed coding taken or
// refused, by what the request allows and what libcurl can decode.
#include "transfer/content_coding.h"

#include <curl/curl.h>

#include "base/text.h"

namespace {

// Only codings libcurl was built to decode count: gzip, x-gzip and deflate need zlib, br needs
// Brotli and zstd needs zstd. Any other name is false, so an unknown coding is refused even when
// decode is set.
bool decodable(std::string_view coding, int curlFeatures) {
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        return (curlFeatures & CURL_VERSION_LIBZ) != 0;
    }
    if (coding == "br") {
        return (curlFeatures & CURL_VERSION_BROTLI) != 0;
    }
    if (coding == "zstd") {
        return (curlFeatures & CURL_VERSION_ZSTD) != 0;
    }
    return false;
}

}  // namespace

std::string normalContentCoding(std::string_view headerValue) {
    return lowerAscii(withoutBlanks(headerValue));
}

// Walks the comma-separated list and refuses the whole response at the first entry that is neither
// empty, identity, nor wanted and decodable. For example, "gzip, br" with decode set and only
// CURL_VERSION_LIBZ passes gzip, then returns false at br.
bool contentCodingAccepted(std::string_view coding, bool decode, int curlFeatures) {
    for (;;) {
        const std::size_t comma = coding.find(',');
        const std::string_view one = withoutBlanks(coding.substr(0, comma));
        if (!one.empty() && one != "identity" && !(decode && decodable(one, curlFeatures))) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        coding.remove_prefix(comma + 1);
    }
}
