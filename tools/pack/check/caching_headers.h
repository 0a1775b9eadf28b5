#pragma once
// The response headers a deployment check looks at, gathered from the
// header lines as they arrive; a new status line (after a 100 Continue or
// on a retry) starts over.

#include <string>
#include <string_view>

struct CachingHeaders {
    std::string cacheControl;  // repeated headers joined with ", "
    std::string expires;
    std::string date;
    std::string contentEncoding;

    void take(std::string_view line);
};
