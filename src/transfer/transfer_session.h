#pragma once
// Process-wide transfer set-up, made once at start-up before any thread
// runs: libcurl's global initialisation (not thread-safe inside
// curl_easy_init) and the trust store chosen for the run. Connections are
// kept alive by the transfer engine's multi handle.

#include <string>

#include <curl/curl.h>

// Call once from the entry point before the first thread starts. Reads
// QUORVEL_CA_BUNDLE. Safe to call again (later calls do nothing). False
// when libcurl could not be set up: no transfer then runs (each one fails
// at once).
bool initTransfers();

// initTransfers ran and succeeded.
bool transfersReady();


// The CA file that replaces the default trust store, or empty for the
// platform's default. Verification stays on either way.
const std::string& transferCaBundle();
