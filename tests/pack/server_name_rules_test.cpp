// The names common web servers refuse or answer with other bytes: every
// rule, where in a name it applies and where not, and what the packer does
// with them (warns; refuses with --strict-names).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/server_name_rules.h"

namespace {

using pack::ServerNameWarning;
using pack::serverNameWarnings;

// One release checked by serverNameWarnings. An empty warned means the list must give no warning
// at all. Otherwise it must give exactly one warning, on that name, whose problem and server texts
// contain the two fragments as substrings.
struct NameCase {
    std::vector<std::string> release;  // every name of the release
    std::string warned;                // the one name warned about; empty: none
    std::string problem;               // a fragment of its problem
    std::string server;                // a fragment of the server setting named
};

// Each rule has cases where it fires and cases where it does not. '~' counts only at the end of
// the whole name. An extension counts inside a name (a.php.bak) but not without its dot (phpinfo,
// x.plx) or as a folder word. Case is ignored. A .gz or .br sibling warns the uncompressed name
// only when it sits in the same folder.
TEST(ServerNameRules, WarnAboutWhatCommonServersRefuseOrServeOtherwise) {
    const NameCase cases[] = {
        {{"data/level1.map"}, "", "", ""},
        {{"notes.txt~"}, "notes.txt~", "ends in '~'", "lighttpd's Debian defaults answer 403"},
        {{"ui/menu~/x.dat"}, "", "", ""},
        {{"scripts/common.inc"}, "scripts/common.inc", "'.inc'", "url.access-deny"},
        {{"web/index.php"}, "web/index.php", "'.php'", "static-file.exclude-extensions"},
        {{"tools/run.pl"}, "tools/run.pl", "'.pl'", "static-file.exclude-extensions"},
        {{"bin/app.fcgi"}, "bin/app.fcgi", "'.fcgi'", "static-file.exclude-extensions"},
        {{"bin/form.cgi.dat"}, "bin/form.cgi.dat", "'.cgi'", "cgi-script"},
        {{"page.shtml"}, "page.shtml", "'.shtml'", "server-side includes"},
        {{"shader.var.bin"}, "shader.var.bin", "'.var'", "type map"},
        {{"SHADER.VAR.BIN"}, "SHADER.VAR.BIN", "'.var'", "type map"},
        {{"a.php.bak"}, "a.php.bak", "'.php'", "mod_mime"},
        {{"php/inc/var.txt"}, "", "", ""},
        {{"variables.bin", "income.dat", "phpinfo", "x.plx", "shtml"}, "", "", ""},
        {{".php"}, ".php", "'.php'", "exclude-extensions"},
        {{"data/.htmlcache"}, "data/.htmlcache", "\".htmlcache\" starts with '.ht'", "^\\.ht"},
        {{".htaccess"}, ".htaccess", "starts with '.ht'", "Require all denied"},
        {{".HTpasswd"}, ".HTpasswd", "starts with '.ht'", "^\\.ht"},
        {{".htcache/sub/x.dat"}, ".htcache/sub/x.dat", "\".htcache\" starts with '.ht'", "^\\.ht"},
        {{"data/x.ht", "data/ht.dat", "a.hta/x"}, "", "", ""},
        {{"ui/app.js", "ui/app.js.gz"}, "ui/app.js", "\"ui/app.js.gz\" beside it", "gzip_static"},
        {{"ui/app.js.br", "ui/app.js"}, "ui/app.js", "\"ui/app.js.br\" beside it", "brotli_static"},
        {{"ui/app.js.gz"}, "", "", ""},
        {{"ui/app.js", "other/app.js.gz"}, "", "", ""},
        // What only some Windows machines alias: updaters refuse these names.
        {{"COM0"}, "COM0", "COM0 is a device name current Windows reserves", "never install"},
        {{"sound/lpt0.wav"}, "sound/lpt0.wav", "lpt0 is a device name", "Invalid file name"},
        {{"Com\xc2\xb9.dat"}, "Com\xc2\xb9.dat", "is a device name current Windows reserves", "rename it"},
        {{"QUORVE~1/state"}, "QUORVE~1/state", "short (8.3) name of the folder .quorvel", "never install"},
        {{"com10", "lpt0x.dat", "maps/QUORVE~1/a", "QUORVEL~1/a"}, "", "", ""},
    };
    // Traced by the first name so a failing case can be told apart.
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.release.front());
        const std::vector<ServerNameWarning> warnings = serverNameWarnings(c.release);
        if (c.warned.empty()) {
            // gtest evaluates the streamed message only on failure, so front() is reached only
            // when warnings is non-empty.
            EXPECT_TRUE(warnings.empty()) << pack::serverNameWarningText(warnings.front());
            continue;
        }
        // ASSERT ends the whole test on a wrong count, which keeps warnings[0] in range but leaves
        // later cases unchecked.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].name, c.warned);
        EXPECT_NE(warnings[0].problem.find(c.problem), std::string::npos) << warnings[0].problem;
        EXPECT_NE(warnings[0].server.find(c.server), std::string::npos) << warnings[0].server;
    }
}

// Warnings come grouped by name in sorted order, even though the .gz name was passed first. Within
// a name they follow rule order: extensions, then '.ht', then the sibling. The .gz name itself
// gets no sibling warning.
TEST(ServerNameRules, OneNameMayMeetSeveralRulesAndEachIsTold) {
    const std::vector<ServerNameWarning> warnings =
        serverNameWarnings({"b.dat", ".htdata/a.var.php.gz", ".htdata/a.var.php", "c.txt~"});
    std::vector<std::string> told;
    for (const ServerNameWarning& warning : warnings) {
        told.push_back(warning.name + " | " + warning.problem);
    }
    EXPECT_EQ(told, (std::vector<std::string>{
                        ".htdata/a.var.php | '.php' in the name",
                        ".htdata/a.var.php | '.var' in the name",
                        ".htdata/a.var.php | \".htdata\" starts with '.ht'",
                        ".htdata/a.var.php | \".htdata/a.var.php.gz\" beside it",
                        ".htdata/a.var.php.gz | '.php' in the name",
                        ".htdata/a.var.php.gz | '.var' in the name",
                        ".htdata/a.var.php.gz | \".htdata\" starts with '.ht'",
                        "c.txt~ | ends in '~'",
                    }));
    // The text is the quoted name, then the problem, then the server explanation, each separated
    // by a colon. warnings[1] is the '.var' warning.
    EXPECT_EQ(pack::serverNameWarningText(warnings[1]),
              "\".htdata/a.var.php\": '.var' in the name: Apache's Debian mime.conf answers 500, "
              "reading it as a type map (AddHandler type-map var)");
}

}  // namespace
