// A base URL and a manifest name in, each path segment percent-encoded,
// the file's URL out.
#include "transfer/file_url.h"

#include <cstring>

namespace {

// RFC 3986 path characters that need no encoding (':' aside, which the name
// check refuses anyway).
bool isPlainPathChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != 0 && std::strchr("-._~!$&'()*+,;=@", c) != nullptr;
}

}  // namespace

std::string buildFileUrl(const std::string& siteUrl, const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = siteUrl;
    url.reserve(siteUrl.size() + name.size() * 3);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') {
            url.push_back('/');
        } else if (isPlainPathChar(byte)) {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(kHex[byte >> 4]);
            url.push_back(kHex[byte & 0x0F]);
        }
    }
    return url;
}
