#pragma once
// What every request says about itself, so that hosts and firewalls that
// refuse anonymous requests serve it and no server picks a content coding
// on its own: "User-Agent: QuorvelUpdater/<version>" and
// "Accept-Encoding: identity".

#include <string>

#include <curl/curl.h>

// "QuorvelUpdater/0.1.0"
const std::string& userAgentText();

// Sets both headers on easy. With decodeContent, a response that still
// comes coded is decoded by libcurl (the caller refuses codings it cannot
// decode); without, its bytes are handed over as they came.
void setRequestHeaders(CURL* easy, bool decodeContent);
