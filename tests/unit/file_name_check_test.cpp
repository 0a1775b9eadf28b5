/*
 * Checks isSafeFileName against manifest names. Relative paths that stay inside the folder are
 * accepted with either slash. Names are refused when absolute, climbing out with "..", carrying a
 * drive letter or stream, control bytes, a trailing dot or space, or a Windows device name. The
 * names update.dat and temp and anything reaching the staging folder are refused too.
 */
#include <gtest/gtest.h>

#include "format/file_name_check.h"

namespace {

// Names that only look like a refused one pass: COM10 and COM00 are not device names, "a..b" is no
// parent step, and tilde short names pass unless they could stand for the staging folder, as
// "QUARTZ~1" and "X~1" do here.
TEST(FileNameCheck, AcceptsRelativeNamesInsideTheFolder) {
    for (const char* name : {"a.dat", "maps/a.dat", "maps\\a.dat", "deep/er/still/x.bin",
                             "name with spaces.txt", "caf\xc3\xa9.dat", ".hidden", "a..b",
                             "vask.exe", "maps/temp", "temp.dat", "update.dat.bak", "con_fig.ini",
                             "COM10", "COM00", "LPT0x.txt", "console.log", "maps/.quorvel/a.dat",
                             ".quorvel2/a.dat", "COM\xc2\xb4", "maps/QUORVE~1/a.dat", "QUORVEL~1/a",
                             "QUORVE~1.DAT", "QUORVE~/a", "QUARTZ~1/a", "QUZZZZ~1", "X~1"}) {
        EXPECT_TRUE(isSafeFileName(name)) << name;
    }
}

TEST(FileNameCheck, RejectsNamesThatEscapeOrAlias) {
    // The name with an embedded NUL is built with an explicit length of 3, since a C string would
    // end at the NUL.
    const std::vector<std::string> rejected = {
        "",
        "/etc/passwd",
        "\\windows\\x",
        "../outside.dat",
        "a/../../b",
        "maps\\..\\..\\x",
        "maps/..",
        "./a.dat",
        "a//b",
        "a/",
        "C:\\x",
        "c:x",
        "file.txt:stream",
        std::string("a\nb"),
        std::string("a\tb"),
        std::string("a\x7f"),
        std::string("a\0b", 3),
        "CON",
        "nul.txt",
        "maps/Aux.dat",
        "COM1",
        "lpt9.log",
        "prn .txt",
        "CONIN$",
        "conout$.txt",
        "COM\xb9",
        "lpt\xb2.dat",
        "dir./a",
        "a.dat.",
        "a.dat ",
        "update.dat",
        "UPDATE.DAT",
        "update.dat.sig",
        "temp",
        "Temp",
        "temp.download",
        // The staging folder and anything in it, however written.
        ".quorvel",
        ".Quorvel/a.dat",
        ".quorvel\\x.new",
        // Reserved by current Windows: COM0 and LPT0, and the superscript
        // digits in UTF-8 as the UTF-8 code page reads them.
        "COM0",
        "lpt0.txt",
        "maps/Com0 .dat",
        "COM\xc2\xb9",
        "lpt\xc2\xb3.log",
        // Short (8.3) names a volume may give the staging folder.
        "QUORVE~1/state",
        "quorve~2\\journal",
        "QUORV~12/x",
        "Q~1/x",
        "QU3F1A~1/state",
        "QUORVE~1",
    };
    for (const std::string& name : rejected) {
        EXPECT_FALSE(isSafeFileName(name)) << name;
    }
}

}  // namespace
