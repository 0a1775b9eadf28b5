// The resources built into QuorvelUpdater.exe, read from the file itself:
// the progress dialog's template, the icon group and the manifest.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "wine_game.h"

using namespace std::chrono_literals;

namespace {

std::string readResources(const std::vector<std::string>& arguments) {
    ChildOptions options;
    options.arguments = {"python3", QUORVEL_RESOURCE_READER};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    const ChildResult read = runChild(options, 60s);
    EXPECT_TRUE(read.status.exitedWith(0)) << read.status << "\n" << read.stderrText;
    return read.stdoutText;
}

std::uint16_t word(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

std::uint32_t dword(const std::string& bytes, std::size_t at) {
    return word(bytes, at) | static_cast<std::uint32_t>(word(bytes, at + 2)) << 16;
}

TEST(WineResources, ProgressDialogIsTheClassicTemplate) {
    // Every field, in the reader's order: a DLGTEMPLATE (not EX) of exactly
    // this size, no menu, the default class, no creation data.
    const std::string expected = R"({
  "kind": "DLGTEMPLATE",
  "size": 178,
  "style": "0x90C808C4",
  "exstyle": "0x00000101",
  "x": 0,
  "y": 0,
  "cx": 164,
  "cy": 46,
  "menu": "",
  "class": "",
  "title": "Quorvel Updater",
  "font": {
    "pointsize": 8,
    "typeface": "MS Shell Dlg"
  },
  "controls": [
    {
      "style": "0x50000000",
      "exstyle": "0x00000004",
      "x": 7,
      "y": 7,
      "cx": 154,
      "cy": 14,
      "id": 1,
      "class": "msctls_progress32",
      "text": "Text",
      "creation_data": 0
    },
    {
      "style": "0x50020000",
      "exstyle": "0x00000004",
      "x": 9,
      "y": 28,
      "cx": 148,
      "cy": 11,
      "id": 2,
      "class": {
        "ordinal": 130
      },
      "text": "",
      "creation_data": 0
    }
  ]
}
)";
    EXPECT_EQ(readResources({updaterExe().string(), "1"}), expected);
}

TEST(WineResources, OneIconGroupOfTwoImagesAndAnAsInvokerManifest) {
    const std::string exe = updaterExe().string();
    // "TYPE NAME LANG SIZE" per resource.
    std::istringstream list(readResources({"--list", exe}));
    std::vector<std::string> groups, manifests;
    std::vector<std::pair<std::string, std::uint32_t>> icons;
    std::string type, name, language;
    std::uint32_t size = 0;
    while (list >> type >> name >> language >> size) {
        if (type == "14") {
            groups.push_back(name);
        } else if (type == "24") {
            manifests.push_back(name);
        } else if (type == "3") {
            icons.emplace_back(name, size);
        }
    }
    ASSERT_EQ(groups, std::vector<std::string>{"1"});
    EXPECT_EQ(manifests, std::vector<std::string>{"1"});

    // GRPICONDIR: reserved, type 1, count, then 14-byte entries of width,
    // height, colours, reserved, planes, bit count, bytes, icon id.
    const std::string group = readResources({"--dump", exe, "14", "1"});
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(word(group, 0), 0);
    EXPECT_EQ(word(group, 2), 1);
    ASSERT_EQ(word(group, 4), 2);
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    const int expectedSides[] = {32, 16};
    ASSERT_EQ(icons.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::size_t entry = 6 + 14 * static_cast<std::size_t>(i);
        const int side = expectedSides[i];
        SCOPED_TRACE("image " + std::to_string(side) + "x" + std::to_string(side));
        EXPECT_EQ(static_cast<unsigned char>(group[entry]), side);
        EXPECT_EQ(static_cast<unsigned char>(group[entry + 1]), side);
        EXPECT_EQ(word(group, entry + 6), 8) << "bits per pixel";
        const std::string id = std::to_string(word(group, entry + 12));
        const std::string image = readResources({"--dump", exe, "3", id});
        EXPECT_EQ(image.size(), dword(group, entry + 8));
        // The image itself: a BITMAPINFOHEADER of that size (height covers
        // the colour and the mask rows) with 8 bits per pixel.
        ASSERT_GE(image.size(), 40u);
        EXPECT_EQ(dword(image, 0), 40u);
        EXPECT_EQ(dword(image, 4), static_cast<std::uint32_t>(side));
        EXPECT_EQ(dword(image, 8), static_cast<std::uint32_t>(2 * side));
        EXPECT_EQ(word(image, 14), 8);
    }

    const std::string manifest = readResources({"--dump", exe, "24", "1"});
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos)
        << manifest;
}

}  // namespace
