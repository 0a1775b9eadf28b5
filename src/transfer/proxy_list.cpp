// A Windows proxy or bypass list in, libcurl's proxy and no-proxy text
// out. See proxy_list.h.
#include "transfer/proxy_list.h"

#include <vector>

#include "base/text.h"

namespace {

// Each wide character maps to one byte, and anything outside ASCII (or a NUL) becomes '?'.
std::string narrow(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    for (const wchar_t c : text) {
        result += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    }
    return result;
}

bool isSeparator(wchar_t c) { return c == L';' || c == L' ' || c == L'\t' || c == L','; }

// Splits on ';', ',', blanks and tabs, so runs of separators add no empty entries; L"a;; b" gives
// "a" and "b".
std::vector<std::string> entriesOf(std::wstring_view list) {
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = at;
        while (end < list.size() && !isSeparator(list[end])) {
            ++end;
        }
        if (end > at) {
            entries.push_back(narrow(list.substr(at, end - at)));
        }
        at = end + 1;
    }
    return entries;
}

}  // namespace

std::string proxyForHttps(std::wstring_view list) {
    std::string chosen;
    for (const std::string& entry : entriesOf(list)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (chosen.empty()) {
                chosen = entry;
            }
        } else if (equalsIgnoringAsciiCase(std::string_view(entry).substr(0, equals), "https")) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    const std::size_t scheme = chosen.find("://");
    return scheme == std::string::npos ? chosen : chosen.substr(scheme + 3);
}

// "<local>" becomes localhost, and a leading "*." loses its '*' ("*.corp.test" becomes
// ".corp.test"). A lone "*" is kept, but any other entry still holding a '*' is dropped. Kept
// entries are joined with commas.
std::string noProxyList(std::wstring_view bypass) {
    std::string result;
    auto add = [&](const std::string& host) { result += (result.empty() ? "" : ",") + host; };
    for (std::string entry : entriesOf(bypass)) {
        if (equalsIgnoringAsciiCase(entry, "<local>")) {
            add("localhost");
            continue;
        }
        if (entry.rfind("*.", 0) == 0) {
            entry.erase(0, 1);
        }
        if (entry == "*" || entry.find('*') == std::string::npos) {
            add(entry);
        }
    }
    return result;
}
