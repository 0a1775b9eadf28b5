#pragma once
// The proxy and bypass lists as Windows writes them (WinHTTP's answers, the
// ProxyServer and ProxyOverride values of Internet Settings), in the form
// libcurl takes:
//
//   "proxy:80" for every scheme, or "http=a:80;https=b:443"
//     ─► the entry for https, else the one without a scheme: "b:443"
//   "*.example.com;intranet;<local>" ─► ".example.com,intranet,localhost"
//
// Entries are separated by ';', ',' or blanks. Host names and ports are
// ASCII; any other character becomes '?', which names no host.

#include <string>
#include <string_view>

// A "scheme://" before the proxy is dropped: the proxy is spoken to in
// plain HTTP, the tunnel carries the TLS. Empty: no entry for https.
std::string proxyForHttps(std::wstring_view list);

// "*.example.com" as ".example.com", "<local>" (names without a dot) as
// "localhost"; an entry with a wildcard elsewhere has no libcurl form and
// is left out ("*" alone stays: every host).
std::string noProxyList(std::wstring_view bypass);
