// Arbitrary names through buildFileUrl. For every name the URL is the site
// URL plus a suffix that percent-decodes (with '\' read as '/') back to the
// name. For names the name check accepts, the suffix must also be plain path
// text: nothing that starts a query or a fragment, no dot segment, nothing
// outside RFC 3986 path characters.
//
// The first input byte picks the site URL; the rest is the name.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format/file_name_check.h"
#include "transfer/file_url.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

constexpr const char* kSites[] = {
    "https://updates.example/updates/",
    "http://127.0.0.1:8080/",
    "https://[::1]/a%20b/c/",
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("-._~", c) != nullptr);
}

bool isSubDelim(unsigned char c) {
    return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr;
}

// Decodes %XX escapes; aborts on a '%' not followed by two hex digits.
std::string percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        require(i + 2 < text.size(), "'%' without two digits");
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        require(high >= 0 && low >= 0, "'%' not followed by two hex digits");
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

void checkPlainPath(std::string_view suffix) {
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto c = static_cast<unsigned char>(suffix[i]);
        // '@' is a path character too (RFC 3986 pchar); ':' is left out, as
        // the name check refuses it.
        require(isUnreserved(c) || isSubDelim(c) || c == '/' || c == '%' || c == '@',
                "a character outside path characters");
        require(c != '?' && c != '#', "a query or fragment start");
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = suffix.find('/', start);
        const std::string_view segment =
            suffix.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string decoded = percentDecode(segment);
        require(segment != "." && segment != ".." && decoded != "." && decoded != "..",
                "a dot segment");
        require(!segment.empty(), "an empty segment");
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string site = kSites[data[0] % (sizeof kSites / sizeof kSites[0])];
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string url = buildFileUrl(site, name);

    require(url.compare(0, site.size(), site) == 0, "the URL does not start with the site URL");
    const std::string_view suffix = std::string_view(url).substr(site.size());

    std::string expected = name;
    for (char& c : expected) {
        if (c == '\\') {
            c = '/';
        }
    }
    require(percentDecode(suffix) == expected, "the suffix does not decode back to the name");

    if (isSafeFileName(name)) {
        checkPlainPath(suffix);
    }
    return 0;
}
