// Header lines ─► the few fields the check judges caching and coding by.
#include "check/caching_headers.h"

#include "base/text.h"

void CachingHeaders::take(std::string_view line) {
    // A status line such as "HTTP/1.1 200 OK" clears every field, so only the headers of the last
    // response count.
    if (line.size() >= 5 && equalsIgnoringAsciiCase(line.substr(0, 5), "HTTP/")) {
        *this = CachingHeaders{};
        return;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the blank line ending the headers, are ignored.
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string name = lowerAscii(withoutBlanks(line.substr(0, colon)));
    const std::string_view value = withoutBlanks(line.substr(colon + 1));
    if (name == "cache-control") {
        // Repeated Cache-Control lines are joined: "max-age=60" then "no-cache" gives "max-age=60,
        // no-cache"; the other fields keep their last value.
        cacheControl += (cacheControl.empty() ? "" : ", ") + std::string(value);
    } else if (name == "expires") {
        expires = value;
    } else if (name == "date") {
        date = value;
    } else if (name == "content-encoding") {
        contentEncoding = value;
    }
}
