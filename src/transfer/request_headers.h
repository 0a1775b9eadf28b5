#pragma once
// What every request says about itself, so that hosts and firewalls that
// refuse anonymous requests serve it and no server picks a content coding
// on its own: "User-Agent: QuorvelUpdater/<version>" and
// "Accept-Encoding: identity".

#include <string>

#include "transfer/easy_options.h"

// "QuorvelUpdater/0.1.0"
const std::string& userAgentText();

// Sets both headers through options. With decodeContent, a response that still
// comes coded is decoded by libcurl (the caller refuses codings it cannot
// decode); without, its bytes are handed over as they came.
void setRequestHeaders(EasyOptions& options, bool decodeContent);
