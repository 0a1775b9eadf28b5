/*
 * Checks that buildFileUrl appends a file name to the site address, turning backslashes into
 * slashes and percent-encoding, in upper-case hex, every byte other than letters, digits, "-._~"
 * and the slashes between segments.
 */
#include <gtest/gtest.h>

#include "transfer/file_url.h"

namespace {

TEST(FileUrl, EncodesEachSegment) {
    const std::string site = "https://u.example/updates/";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.dat", "a.dat"},
        {"maps/a.dat", "maps/a.dat"},
        {"maps\\sub\\a.dat", "maps/sub/a.dat"},
        {"Data_01-v2~x.pak", "Data_01-v2~x.pak"},
        {"name with space.txt", "name%20with%20space.txt"},
        {"100%.dat", "100%25.dat"},
        {"what?.dat", "what%3F.dat"},
        {"a#b", "a%23b"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string("a\x01" "b"), "a%01b"},
        {"a\"<>|^`{}[]b", "a%22%3C%3E%7C%5E%60%7B%7D%5B%5Db"},
    };
    for (const auto& [name, suffix] : cases) {
        EXPECT_EQ(buildFileUrl(site, name), site + suffix) << name;
    }
}

}  // namespace
