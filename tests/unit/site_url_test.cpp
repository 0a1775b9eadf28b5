#include <gtest/gtest.h>

#include "pass/site_url.h"

namespace {

TEST(SiteUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://updates.quorvel.example/updates/", true},
        {"https://cdn.example.com:8443/game/updates/", true},
        {"https://[2001:db8::1]/u/", true},
        {"http://127.0.0.1:8080/updates/", true},
        {"http://127.1.2.3/updates/", true},
        {"http://localhost:9000/", true},
        {"http://[::1]:9000/u/", true},
        {"https://updates.quorvel.example/updates", false},  // no trailing slash
        {"http://updates.quorvel.example/updates/", false},  // plain http off loopback
        {"http://128.0.0.1/updates/", false},
        {"http://127.0.0.1.evil.example/updates/", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"https://user:secret@updates.example/u/", false},
        {"http://[::2]/u/", false},
        {"ftp://127.0.0.1/u/", false},
        {"https:///u/", false},
        {"https://host/u/?x=/", false},
        {"https://host/u/#/", false},
        {"https://ho st/u/", false},
        {"", false},
        {"/updates/", false},
        // As libcurl reads them: it connects where its parse says, so the
        // check follows that parse rather than the text.
        {"HTTPS://Updates.Example/u/", true},           // scheme case folded
        {"HtTp://127.0.0.1/u/", true},
        {"HTTP://updates.example/u/", false},
        {"http://LOCALHOST/", true},
        {"http://127.1/", true},                          // 127.0.0.1 to libcurl
        {"http://0x7f.0.0.1/", true},
        {"http://0177.0.0.1:8080/", true},
        {"http://2130706433/", true},
        {"http://%31%32%37.0.0.1/", true},                // decoded to 127.0.0.1
        {"http://[0:0:0:0:0:0:0:1]/", true},              // [::1]
        {"http://[0::1]:9000/u/", true},
        {"http://127.0.0.1:080/", true},
        {"https://host:/u/", true},                       // empty port: the default
        {"http://127.0.0.256/", false},                   // not an address: resolved by name
        {"http://127.0.0.1./", false},
        {"http://127.0.0.1.1/", false},
        {"http://0/", false},                             // 0.0.0.0
        {"http://[::]/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://[::1%25lo]/", false},                    // zone id
        {"http://[::1/", false},
        {"http://foo.localhost/", false},
        {"http://localhost./", false},
        {"https://good@127.0.0.1/", false},               // user info on https too
        {"https://@updates.example/u/", false},
        {"https://:@updates.example/u/", false},
        {"https://u;opt@updates.example/u/", false},
        {"http://127.0.0.1%2f@evil.example/", false},
        {"http://127.0.0.1:8080@evil.example/", false},
        {"http://127.0.0.1\\@evil.example/", false},
        {"http://127.0.0.1\\evil.example/", false},
        {"https://host\\u/", false},
        {" https://updates.example/u/", false},
        {"https://updates.example/u/ ", false},
        {"\thttps://updates.example/u/", false},
        {"https://updates.example/u /", false},
        {"https://updates.example:65536/u/", false},
        {"http://127.0.0.1:80:80/", false},
        {"http://127.0.0.1:+80/", false},
        {"https:/updates.example/u/", false},             // libcurl would take these
        {"http:/127.0.0.1/", false},
        {"https:////updates.example/u/", false},
        {"http:127.0.0.1/", false},
        {"127.0.0.1/", false},                            // no scheme guessed
        {"file:///etc/", false},
        {"https://upd\xc3\xa4tes.example/u/", false},
    };
    for (const auto& [url, acceptable] : cases) {
        EXPECT_EQ(isAcceptableSiteUrl(url), acceptable) << url;
    }
    EXPECT_TRUE(isAcceptableSiteUrl(defaultSiteUrl()));
}

}  // namespace
