/*
 * Chooses the update site address: the address built in at compile time, unless the
 * QUORVEL_SITE_URL environment variable holds one that passes isAcceptableSiteUrl, which admits
 * only printable ASCII without query, fragment or backslash, ending in '/', with https to any
 * plain host or http to a loopback host. A rejected override is logged and the built-in address
 * used.
 */
#include "update/site_url.h"

#include <cstdlib>
#include <string_view>

#include "shell/dated_log.h"

#ifndef QUORVEL_DEFAULT_SITE_URL
#define QUORVEL_DEFAULT_SITE_URL "https://updates.quorvel.example/updates/"
#endif

namespace {

bool isDottedLoopback(std::string_view host) {
    // Four decimal octets, the first 127.
    int octets = 0;
    std::size_t pos = 0;
    while (octets < 4) {
        std::size_t end = pos;
        unsigned value = 0;
        // At most three digits per octet: "1270.0.0.1" stops after "127", then fails because '0'
        // is not a dot.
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

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "[::1]" || isDottedLoopback(host);
}

// Host without the port; the authority must be non-empty and plain.
bool splitHost(std::string_view authority, std::string_view& host) {
    // An authority with user information (user@host) is refused outright.
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return false;
    }
    std::size_t portStart = std::string_view::npos;
    // For a bracketed IPv6 host, a port may only follow the closing bracket, so "[::1]:8080" gives
    // host "[::1]".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            portStart = close + 1;
        }
    } else {
        // Other hosts split at the first colon; "host:" fails because the port is empty.
        portStart = authority.find(':');
    }
    host = authority.substr(0, portStart);
    if (portStart != std::string_view::npos) {
        const std::string_view port = authority.substr(portStart + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
    }
    return !host.empty();
}

}  // namespace

std::string defaultSiteUrl() {
    return QUORVEL_DEFAULT_SITE_URL;
}

bool isAcceptableSiteUrl(const std::string& url) {
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Any space, control or non-ASCII byte fails the whole address before its structure is
        // examined.
        if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '\\') {
            return false;
        }
    }
    if (url.empty() || url.back() != '/') {
        return false;
    }
    std::string_view rest(url);
    bool secure = false;
    if (rest.substr(0, 8) == "https://") {
        secure = true;
        rest.remove_prefix(8);
    } else if (rest.substr(0, 7) == "http://") {
        rest.remove_prefix(7);
    } else {
        return false;
    }
    std::string_view host;
    if (!splitHost(rest.substr(0, rest.find('/')), host)) {
        return false;
    }
    // Plain http passes only when the host is a loopback address.
    return secure || isLoopbackHost(host);
}

std::string configuredSiteUrl() {
    const char* override = std::getenv("QUORVEL_SITE_URL");
    // An unset or empty variable is not logged; only a rejected override is.
    if (override == nullptr || *override == '\0') {
        return defaultSiteUrl();
    }
    if (!isAcceptableSiteUrl(override)) {
        appendLog(std::string("Invalid QUORVEL_SITE_URL, using the built-in update address: ") +
                  override);
        return defaultSiteUrl();
    }
    return override;
}
