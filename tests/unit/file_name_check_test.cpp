#include <gtest/gtest.h>

#include "format/file_name_check.h"

namespace {

TEST(FileNameCheck, AcceptsRelativeNamesInsideTheFolder) {
    for (const char* name : {"a.dat", "maps/a.dat", "maps\\a.dat", "deep/er/still/x.bin",
                             "name with spaces.txt", "caf\xc3\xa9.dat", ".hidden", "a..b",
                             "vask.exe", "maps/temp", "temp.dat", "update.dat.bak", "con_fig.ini",
                             "COM10", "LPT0.txt", "console.log", "maps/.quorvel/a.dat",
                             ".quorvel2/a.dat"}) {
        EXPECT_TRUE(isSafeFileName(name)) << name;
    }
}

TEST(FileNameCheck, RejectsNamesThatEscapeOrAlias) {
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
    };
    for (const std::string& name : rejected) {
        EXPECT_FALSE(isSafeFileName(name)) << name;
    }
}

}  // namespace
