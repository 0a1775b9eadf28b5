// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings
// (ProxyEnable, ProxyServer, ProxyOverride) in, read with RegGetValueW,
// which opens and closes the key itself ─► the https proxy and the bypass
// list in libcurl's form out. See proxy_settings.h.
#include "transfer/proxy_settings.h"

#include <windows.h>

#include <string>

#include "transfer/proxy_list.h"

namespace {

constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

bool readNumber(const wchar_t* name, DWORD& value) {
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
           ERROR_SUCCESS;
}

// Empty when the value is missing, not text, or changed while read.
std::wstring readText(const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    return text;
}

}  // namespace

ProxySettings internetSettingsProxy() {
    DWORD enabled = 0;
    ProxySettings proxy;
    if (!readNumber(L"ProxyEnable", enabled) || enabled != 1) {
        return proxy;
    }
    proxy.proxy = proxyForHttps(readText(L"ProxyServer"));
    if (!proxy.proxy.empty()) {
        proxy.noProxy = noProxyList(readText(L"ProxyOverride"));
    }
    return proxy;
}
