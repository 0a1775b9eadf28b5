#pragma once

#include <string>

// The built-in base URL of the update directory.
std::string defaultSiteUrl();

// True for an absolute https URL ending in '/', or an http URL on a loopback
// host (127.0.0.0/8, localhost, [::1]). No user info, query or fragment.
bool isAcceptableSiteUrl(const std::string& url);

// The base URL for this run: QUORVEL_SITE_URL when set and acceptable, else
// the built-in default (an unacceptable override is logged).
std::string configuredSiteUrl();
