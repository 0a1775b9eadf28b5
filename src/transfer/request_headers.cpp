// The build's version ─► the User-Agent text; both request headers ─► one
// easy handle, with libcurl's decoding on or off.
#include "transfer/request_headers.h"

const std::string& userAgentText() {
    static const std::string text = std::string("QuorvelUpdater/") + QUORVEL_VERSION;
    return text;
}

void setRequestHeaders(CURL* easy, bool decodeContent) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgentText().c_str());
    // Also what makes libcurl able to decode a coded response at all.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, decodeContent ? 1L : 0L);
}
