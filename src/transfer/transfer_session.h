#pragma once
// Process-wide transfer set-up, made once at start-up before any thread
// runs: libcurl's global initialisation (not thread-safe inside
// curl_easy_init) and a share handle that keeps connections, TLS sessions
// and DNS answers alive from one transfer to the next.

#include <string>

#include <curl/curl.h>

// Call once from the entry point before the first thread starts. Reads
// QUORVEL_CA_BUNDLE. Safe to call again (later calls do nothing).
void initTransfers();

// The share handle every transfer attaches; null before initTransfers().
CURLSH* transferShare();

// The CA file that replaces the default trust store, or empty for the
// platform's default. Verification stays on either way.
const std::string& transferCaBundle();
