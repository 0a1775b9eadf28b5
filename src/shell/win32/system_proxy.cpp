// The user's Internet settings (WinHTTP) ─► a PAC script's answer for the
// URL when one is set or found, else the manual proxy list, else the
// ProxyEnable/ProxyServer values (transfer/proxy_settings.h) ─► the https
// entry and the bypass list in libcurl's form (transfer/proxy_list.h).
#include "win32/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "base/wide_path.h"
#include "transfer/proxy_list.h"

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
    // Set-up scripts and policies write only these values, which the
    // per-connection settings WinHTTP reads need not follow.
    if (!scripted && proxy.proxy.empty()) {
        proxy = internetSettingsProxy();
    }
    return proxy;
}
