#pragma once
// The proxy transfers go through. An entry point that can read the
// platform's own setting (the Windows build: the user's system proxy) sets
// a lookup at start-up; it is asked once, on the first transfer, with that
// transfer's URL, and its answer holds for the run. Without a lookup, or
// when it names no proxy, libcurl's own rule holds: the https_proxy and
// no_proxy environment variables. Either way an https transfer goes through
// a CONNECT tunnel and its TLS is verified end to end, with the server.

#include <string>

struct ProxySettings {
    // "host:port" (an HTTP proxy); empty: none named here.
    std::string proxy;
    // Hosts and domains reached directly, comma-separated as libcurl takes them.
    std::string noProxy;
};

using ProxyLookup = ProxySettings (*)(const std::string& url);

// Call once before the first thread starts.
void setProxyLookup(ProxyLookup lookup);

// The proxy for this run, looked up with url the first time. One thread
// (the update pass) asks.
const ProxySettings& proxyFor(const std::string& url);

// The user's ProxyEnable, ProxyServer and ProxyOverride values under
// Internet Settings, where the platform has them (proxy_settings_win32.cpp,
// read with the registry API): a proxy only when ProxyEnable is 1 and
// ProxyServer names one for https. Empty elsewhere.
ProxySettings internetSettingsProxy();
