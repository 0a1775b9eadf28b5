// The user's Internet settings (WinHTTP) ─► a PAC script's answer for the
// URL when one is set or found, else the manual proxy list ─► the https
// entry and the bypass list in libcurl's form.
#include "win32/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <vector>

#include "base/wide_path.h"

namespace {

// WinHTTP hands out strings the caller frees with GlobalFree.
struct GlobalText {
    LPWSTR text = nullptr;
    ~GlobalText() {
        if (text != nullptr) {
            GlobalFree(text);
        }
    }
    std::wstring value() const { return text != nullptr ? std::wstring(text) : std::wstring(); }
};

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Host names and ports are ASCII; anything else could not be a proxy anyway.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (const wchar_t c : text) {
        result += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return result;
}

std::vector<std::wstring> splitList(const std::wstring& list) {
    std::vector<std::wstring> items;
    std::wstring item;
    for (const wchar_t c : list + L";") {
        if (c == L';' || c == L' ' || c == L'\t' || c == L',') {
            if (!item.empty()) {
                items.push_back(item);
            }
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// "proxy:80" for every scheme, or "http=a:80;https=b:443": the entry for
// https, else the one without a scheme. A "scheme://" in front is dropped:
// the proxy is spoken to in plain HTTP, the tunnel carries the TLS.
std::string proxyForHttps(const std::wstring& list) {
    std::wstring any;
    for (const std::wstring& entry : splitList(list)) {
        const std::size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            if (any.empty()) {
                any = entry;
            }
        } else if (_wcsicmp(entry.substr(0, equals).c_str(), L"https") == 0) {
            any = entry.substr(equals + 1);
            break;
        }
    }
    const std::size_t scheme = any.find(L"://");
    return narrow(scheme == std::wstring::npos ? any : any.substr(scheme + 3));
}

// The bypass list in libcurl's form: "*.example.com" as ".example.com",
// "<local>" (names without a dot) as the loopback names; entries with a
// wildcard elsewhere have no libcurl form and are left out.
std::string noProxyList(const std::wstring& bypass) {
    std::string result;
    auto add = [&](const std::string& host) { result += (result.empty() ? "" : ",") + host; };
    for (std::wstring entry : splitList(bypass)) {
        if (_wcsicmp(entry.c_str(), L"<local>") == 0) {
            add("localhost");
            continue;
        }
        if (entry.rfind(L"*.", 0) == 0) {
            entry.erase(0, 1);
        }
        if (entry == L"*" || entry.find(L'*') == std::wstring::npos) {
            add(narrow(entry));
        }
    }
    return result;
}

// A PAC script (named, or found by WPAD) asked for url. False when there is
// none or it could not be run.
bool proxyFromScript(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config, const std::string& url,
                     ProxySettings& proxy) {
    InternetHandle session(WinHttpOpen(L"Quorvel Updater", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return false;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wideUrl = ansiToWide(url);
    if (!WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info)) {
        return false;
    }
    const GlobalText list{info.lpszProxy};
    const GlobalText bypass{info.lpszProxyBypass};
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        proxy.proxy = proxyForHttps(list.value());
        proxy.noProxy = noProxyList(bypass.value());
    }
    return true;  // the script's word, a direct connection included
}

}  // namespace

ProxySettings systemProxyFor(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ProxySettings proxy;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return proxy;
    }
    const GlobalText scriptUrl{config.lpszAutoConfigUrl};
    const GlobalText manual{config.lpszProxy};
    const GlobalText bypass{config.lpszProxyBypass};
    const bool scripted = (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr) &&
                          proxyFromScript(config, url, proxy);
    if (!scripted && manual.text != nullptr) {
        proxy.proxy = proxyForHttps(manual.value());
        proxy.noProxy = noProxyList(bypass.value());
    }
    return proxy;
}
