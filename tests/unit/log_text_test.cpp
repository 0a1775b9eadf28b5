// Outside text quoted in the log: printable ASCII as it is, every other
// byte as \xNN, cut to a bound before escaping.

#include <string>

#include <gtest/gtest.h>

#include "base/log_text.h"

namespace {

TEST(LoggedText, EscapesControlAndNonAsciiBytesOnly) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"maps/a.dat,812,950,-5", "maps/a.dat,812,950,-5"},
        {"..\\outside.dat", "..\\outside.dat"},
        {"", ""},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"line\r\nbreak", "line\\x0d\\x0abreak"},
        {"tab\there", "tab\\x09here"},
        {"\x1f\x8b\x08", "\\x1f\\x8b\\x08"},
        {"del\x7f", "del\\x7f"},
        {"d\xC3\xBCrer \xFF", "d\\xc3\\xbcrer \\xff"},
        {"~ !\"#$%&'()*+,-./:;<=>?@[]^_`{|}", "~ !\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loggedText(c.text), c.logged) << c.logged;
    }
}

TEST(LoggedText, CutsTheTextBeforeEscapingIt) {
    EXPECT_EQ(loggedText(std::string(300, 'y'), kQuotedTextBytes), std::string(200, 'y'));
    EXPECT_EQ(loggedText("ab\ncd", 3), "ab\\x0a");
    EXPECT_EQ(loggedText("abc", 0), "");
}

}  // namespace
