// The libcurl the programs are linked with (Debian's natively, the static
// cross-built one in the Windows build) can multiplex transfers: it has
// HTTP/2 through nghttp2, and TLS to offer it on (by ALPN).

#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

TEST(CurlFeatures, SpeaksHttp2OverTls) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0) << "libcurl " << info->version;
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0) << "libcurl " << info->version;
    ASSERT_NE(info->nghttp2_version, nullptr);
    EXPECT_NE(std::string(info->nghttp2_version), "");
    EXPECT_NE(info->nghttp2_ver_num, 0u);
}

}  // namespace
