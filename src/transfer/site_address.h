#pragma once
// Which update directory addresses a transfer may use: https anywhere,
// plain http only on this machine. The updater's QUORVEL_SITE_URL and the
// publisher's deployment check keep the same rule.

#include <string>

// True for an absolute https URL ending in '/', or an http URL on a loopback
// host (127.0.0.0/8, localhost, [::1]), as libcurl parses it for the
// transfers. "scheme://" exactly; no user info, query, fragment or zone,
// no spaces, backslashes or bytes outside printable ASCII.
bool isAcceptableSiteUrl(const std::string& url);
