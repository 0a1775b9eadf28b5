// The Windows proxy and bypass lists (WinHTTP's answers and the ProxyServer
// and ProxyOverride values of Internet Settings) in libcurl's form.

#include <string>

#include <gtest/gtest.h>

#include "transfer/proxy_list.h"

namespace {

// One Windows list and the libcurl string expected from it. An empty string means no proxy or no
// bypass.
struct ListCase {
    const wchar_t* list;
    const char* expected;
};

// An https= entry is used in any case and any position. Otherwise a bare entry is used. Scheme
// prefixes are stripped, and only the first space-separated entry counts. http-only, ftp or socks
// lists give "". A non-ASCII character becomes '?'.
TEST(ProxyList, TheProxyForHttpsIsItsOwnEntryElseTheOneForEveryScheme) {
    const ListCase cases[] = {
        {L"", ""},
        {L"proxy.example:8080", "proxy.example:8080"},
        {L"127.0.0.1:3128", "127.0.0.1:3128"},
        {L"http://proxy.example:8080", "proxy.example:8080"},
        {L"http=a:80;https=b:443", "b:443"},
        {L"HTTPS=b:443;http=a:80", "b:443"},
        {L"http=a:80;ftp=c:21", ""},
        {L"http=a:80;any:3128", "any:3128"},
        {L"any:3128;https=b:443", "b:443"},
        {L" ; https=https://b:443 ;", "b:443"},
        {L"first:1 second:2", "first:1"},
        {L"socks=s:1080", ""},
        {L"pr\u00f6xy:80", "pr?xy:80"},
    };
    for (const ListCase& c : cases) {
        EXPECT_EQ(proxyForHttps(c.list), c.expected) << ::testing::PrintToString(std::wstring(c.list));
    }
}

// <local> in any case becomes localhost, and "*.example.com" becomes ".example.com". A lone "*" is
// kept, but entries with other wildcards are dropped. ';' or ',' with spaces may separate entries,
// and the output joins them with commas.
TEST(ProxyList, TheBypassListTakesHostsDomainsAndLocalNames) {
    const ListCase cases[] = {
        {L"", ""},
        {L"<local>", "localhost"},
        {L"<LOCAL>", "localhost"},
        {L"*.example.com;intranet;<local>", ".example.com,intranet,localhost"},
        {L"example.com, 10.0.0.1", "example.com,10.0.0.1"},
        {L"*", "*"},
        {L"10.*;*example*;host", "host"},
        {L";;a;;", "a"},
    };
    for (const ListCase& c : cases) {
        EXPECT_EQ(noProxyList(c.list), c.expected) << ::testing::PrintToString(std::wstring(c.list));
    }
}

}  // namespace
