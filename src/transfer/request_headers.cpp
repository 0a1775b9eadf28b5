// The build's version ─► the User-Agent text; both request headers ─► one
// easy handle, with libcurl's decoding on or off.
#include "transfer/request_headers.h"

const std::string& userAgentText() {
    static const std::string text = std::string("QuorvelUpdater/") + QUORVEL_VERSION;
    return text;
}

void setRequestHeaders(EasyOptions& options, bool decodeContent) {
    options.set(CURLOPT_USERAGENT, userAgentText().c_str());
    // Also what makes libcurl able to decode a coded response at all.
    options.set(CURLOPT_ACCEPT_ENCODING, "identity");
    options.set(CURLOPT_HTTP_CONTENT_DECODING, decodeContent ? 1L : 0L);
}
