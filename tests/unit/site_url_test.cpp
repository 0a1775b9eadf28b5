#include <gtest/gtest.h>

#include "update/site_url.h"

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
    };
    for (const auto& [url, acceptable] : cases) {
        EXPECT_EQ(isAcceptableSiteUrl(url), acceptable) << url;
    }
    EXPECT_TRUE(isAcceptableSiteUrl(defaultSiteUrl()));
}

}  // namespace
