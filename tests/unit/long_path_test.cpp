// Windows only (run under Wine): names past MAX_PATH reach the file calls
// through the ANSI code page and the \\?\ form, and short names are passed
// on as they are, so the code-page behaviour of the A calls is kept.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "base/stdio_file.h"
#include "base/wide_path.h"
#include "install/game_folder.h"
#include "install/replace_file.h"
#include "support/temp_dir.h"

namespace {

// Folders of 50 letters each: a relative name of about 300 characters.
std::string longName() {
    std::string name;
    for (char letter = 'a'; letter < 'g'; ++letter) {
        name += std::string(50, letter) + "/";
    }
    return name + "file.dat";
}

TEST(LongPath, ShortNamesAreOnlyConvertedThroughTheAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u) << "the bytes below are written for code page 1252";
    EXPECT_EQ(ansiToWide("caf\xE9 \x80"), L"caf\u00E9 \u20AC");
    EXPECT_EQ(widePath("data/caf\xE9.txt"), L"data/caf\u00E9.txt");
    EXPECT_EQ(widePath("\\\\?\\C:\\already\\long"), L"\\\\?\\C:\\already\\long");
}

TEST(LongPath, LongNamesBecomeAbsoluteInTheLongForm) {
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
    const std::wstring wide = widePath(longName());
    const std::wstring full = fullWidePath(longName());
    EXPECT_GT(full.size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(wide, L"\\\\?\\" + full);
    EXPECT_EQ(full.find(L'/'), std::wstring::npos);
}

TEST(LongPath, FilesPastMaxPathAreWrittenReadAndRemoved) {
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
    const std::string name = longName();
    // The ANSI call alone cannot: the limit is real here.
    EXPECT_EQ(std::fopen(name.c_str(), "wb"), nullptr);

    writeFileBytes("staged.new", "long way down\n");
    ASSERT_EQ(moveIntoPlace("staged.new", name), ReplaceResult::Replaced);
    FileHandle read(openFile(name, "rb"));
    ASSERT_TRUE(read);
    char bytes[32] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, read.get()), 14u);
    EXPECT_EQ(std::string(bytes), "long way down\n");
    read.reset();

    EXPECT_TRUE(removeInstalledFile(name));
    EXPECT_EQ(openFile(name, "rb"), nullptr);
    const std::string folder = name.substr(0, name.rfind('/'));
    EXPECT_TRUE(isFolder(folder));
    EXPECT_TRUE(removeFolderIfEmpty(folder));
    EXPECT_FALSE(isFolder(folder));
}

}  // namespace
