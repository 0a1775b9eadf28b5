#pragma once
// The proxy the current user's system is set to (Internet Options), read
// through WinHTTP, for the transfers (transfer/proxy_settings.h):
//
//   WinHttpGetIEProxyConfigForCurrentUser
//     auto-detect (WPAD) or a PAC URL ─► WinHttpGetProxyForUrl(url) ─► proxy
//     otherwise, or when that finds none ─► the manual proxy and bypass list
//     no manual proxy either ─► the ProxyEnable/ProxyServer/ProxyOverride
//       values under Internet Settings (transfer/proxy_settings.h)

#include <string>

#include "transfer/proxy_settings.h"

// The system's proxy for url; empty when it names none.
ProxySettings systemProxyFor(const std::string& url);
