// A URL ─► its bytes screened ─► parsed by libcurl as the transfers parse
// it ─► scheme and host judged.
#include "transfer/site_address.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "base/text.h"

namespace {

bool isDottedLoopback(std::string_view host) {
    // Four decimal octets, the first 127.
    int octets = 0;
    std::size_t pos = 0;
    while (octets < 4) {
        std::size_t end = pos;
        unsigned value = 0;
        while (end < host.size() && host[end] >= '0' && host[end] <= '9' && end - pos < 3) {
            value = value * 10 + static_cast<unsigned>(host[end] - '0');
            ++end;
        }
        if (end == pos || value > 255 || (octets == 0 && value != 127)) {
            return false;
        }
        ++octets;
        pos = end;
        if (octets < 4) {
            if (pos >= host.size() || host[pos] != '.') {
                return false;
            }
            ++pos;
        }
    }
    return pos == host.size();
}

// Hosts libcurl connects to on this machine only. Other spellings of a
// loopback address (127.1, 0x7f.0.0.1, [0::1]) arrive here in one of these
// forms: libcurl writes numeric addresses back normalised. A name that only
// looks like an address (127.0.0.256, 127.0.0.1.) is left to the resolver,
// so it is refused.
bool isLoopbackHost(std::string_view host) {
    return equalsIgnoringAsciiCase(host, "localhost") || host == "[::1]" || isDottedLoopback(host);
}

struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// One part of a parsed URL; nothing when the URL has no such part.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string value = text != nullptr ? text : "";
    curl_free(text);
    return value;
}

}  // namespace

bool isAcceptableSiteUrl(const std::string& url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '\\') {
            return false;
        }
    }
    if (url.empty() || url.back() != '/') {
        return false;
    }
    // "scheme://" and then the authority: libcurl would also take one slash
    // or three ("https:///u/" as host "u"), which no publisher means.
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0 ||
        url.compare(colon + 3, 1, "/") == 0) {
        return false;
    }

    // Parsed by libcurl, which parses it again for every transfer, so this
    // check and the connection agree on scheme and host. Unknown schemes are
    // parsed too, so that both builds (the Windows one knows only http and
    // https) answer alike, and are refused below.
    const CurlUrl parsed(curl_url());
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    for (const CURLUPart refused : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                    CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_ZONEID}) {
        if (urlPart(parsed.get(), refused)) {
            return false;
        }
    }
    const std::optional<std::string> scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const std::optional<std::string> host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return false;
    }
    // libcurl writes the scheme back in lower case ("HTTPS://" is https).
    if (*scheme == "https") {
        return true;
    }
    return *scheme == "http" && isLoopbackHost(*host);
}

