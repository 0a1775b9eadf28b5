#pragma once

#include <string>

// The built-in base URL of the update directory.
std::string defaultSiteUrl();

// True for an absolute https URL ending in '/', or an http URL on a loopback
// host (127.0.0.0/8, localhost, [::1]), as libcurl parses it for the
// transfers. "scheme://" exactly; no user info, query, fragment or zone,
// no spaces, backslashes or bytes outside printable ASCII.
bool isAcceptableSiteUrl(const std::string& url);

// The base URL for this run: QUORVEL_SITE_URL when set and acceptable, else
// the built-in default (an unacceptable override is logged).
std::string configuredSiteUrl();
