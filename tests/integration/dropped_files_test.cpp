// Files a release dropped, over two releases through the real updater and
// nginx: removed only when the updater installed them and nobody changed
// them since, and only after a manifest that arrived whole with entries;
// the folders it made go with them while empty.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FileSet = std::map<std::string, std::string>;

const FileSet kFirstRelease = {
    {"readme.txt", "Quorvel 1.0\n"},
    {"old.txt", "a file the next release drops\n"},
    {"addons/extra/old.pak", "an add-on the next release drops\n"},
    {"maps/a.map", "map a\n"},
    {"maps/b.map", "map b, dropped next\n"},
};

// Drops old.txt, addons/extra/old.pak and maps/b.map; changes readme.txt.
const FileSet kSecondRelease = {
    {"readme.txt", "Quorvel 1.1\n"},
    {"maps/a.map", "map a\n"},
};

// Every name whose presence a case decides; the player's own notes.txt and
// empty saves/ folder are there before the first run and must stay.
const std::vector<std::string> kWatched = {
    "readme.txt",  "old.txt",    "addons/extra/old.pak", "addons/extra", "addons",
    "maps/a.map",  "maps/b.map", "maps",                 "notes.txt",    "saves",
};

void publish(UpdateDirectory& site, const FileSet& files) {
    for (const auto& [name, contents] : files) {
        site.add(name, contents);
    }
    site.write();
}

// A state file line recording contents under name, as the updater writes it.
std::string recordLine(const std::string& name, const std::string& contents) {
    const ManifestEntry entry = UpdateDirectory::entryFor(name, contents);
    const auto crc = static_cast<std::uint32_t>(std::stoll(entry.crc));
    return "file " + entry.unpacked + " " + crcHexText(crc) + " " + name + "\n";
}

void appendToState(const Installation& game, const std::string& lines) {
    game.put(".quorvel/state", game.read(".quorvel/state") + lines);
}

std::vector<std::string> removalsLogged(const Installation& game) {
    std::vector<std::string> names;
    const std::string prefix = "Removed file no longer listed: ";
    for (const std::string& message : game.logMessages()) {
        if (message.rfind(prefix, 0) == 0) {
            names.push_back(message.substr(prefix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct DropCase {
    const char* name;
    // The player's doing before the first run.
    void (*before)(const Installation& game);
    // After the first run, once the second release is published.
    void (*between)(const Installation& game, UpdateDirectory& next);
    // What the second run leaves absent of kWatched; the files among them
    // are logged as removed.
    std::vector<std::string> gone;
    // The second run installs the new readme.txt.
    bool secondPassInstalls = true;
    const char* program = QUORVEL_REMOVING_UPDATER_PROGRAM;
};

void nothing(const Installation&) {}
void nothingBetween(const Installation&, UpdateDirectory&) {}

const std::vector<std::string> kAllDropped = {"old.txt", "addons/extra/old.pak", "addons/extra",
                                              "addons", "maps/b.map"};

const DropCase kDropCases[] = {
    {"DroppedAndUnchangedGoesWithItsEmptyFolders", nothing, nothingBetween, kAllDropped},
    {"ChangedByThePlayerStays", nothing,
     [](const Installation& game, UpdateDirectory&) { game.put("old.txt", "my own notes\n"); },
     {"addons/extra/old.pak", "addons/extra", "addons", "maps/b.map"}},
    {"NotInstalledByTheUpdaterStays",
     [](const Installation& game) { game.put("old.txt", kFirstRelease.at("old.txt")); },
     nothingBetween, {"addons/extra/old.pak", "addons/extra", "addons", "maps/b.map"}},
    {"PlayersFolderMadeBeforeStays",
     [](const Installation& game) { fs::create_directory(game.folder() / "addons"); },
     nothingBetween, {"old.txt", "addons/extra/old.pak", "addons/extra", "maps/b.map"}},
    {"FolderWithAPlayersFolderInsideStays", nothing,
     [](const Installation& game, UpdateDirectory&) {
         fs::create_directory(game.folder() / "addons/mine");
     },
     {"old.txt", "addons/extra/old.pak", "addons/extra", "maps/b.map"}},
    {"ManifestMissing", nothing,
     [](const Installation&, UpdateDirectory& next) { next.removeFile("update.dat"); },
     {}, false},
    {"ManifestEmpty", nothing,
     [](const Installation&, UpdateDirectory& next) { next.putFile("update.dat", ""); },
     {}, false},
    {"ManifestWithoutAnEntry", nothing,
     [](const Installation&, UpdateDirectory& next) {
         next.putFile("update.dat", "not an entry\nold.txt,1,2\n");
     },
     {}, false},
    {"StateFileDeleted", nothing,
     [](const Installation& game, UpdateDirectory&) { fs::remove(game.folder() / ".quorvel/state"); },
     {}},
    {"StateFileGarbage", nothing,
     [](const Installation& game, UpdateDirectory&) {
         game.put(".quorvel/state", std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "file 1 2 old.txt\n");
     },
     {}},
    {"UnsignedBuildRemovesNothingByDefault", nothing, nothingBetween, {}, true,
     QUORVEL_UPDATER_PROGRAM},
};

void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }

class DroppedFiles : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedFiles, RemovedOnlyWhenInstalledUnchangedAndNoLongerListed) {
    const DropCase& drop = GetParam();
    NginxServer server;
    Installation game;
    game.useProgram(drop.program);
    game.put("notes.txt", "the player's own file\n");
    fs::create_directory(game.folder() / "saves");
    drop.before(game);
    {
        UpdateDirectory first(server.root());
        publish(first, kFirstRelease);
    }
    const UpdaterRun firstRun = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(firstRun.status.exitedWith(0)) << firstRun.status << "\n" << firstRun.stderrText;
    for (const std::string& name : kWatched) {
        ASSERT_TRUE(game.exists(name)) << name;
    }

    UpdateDirectory next(server.root());
    publish(next, kSecondRelease);
    drop.between(game, next);
    const UpdaterRun secondRun = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(secondRun.status.exitedWith(0)) << secondRun.status << "\n" << secondRun.stderrText;
    for (const std::string& name : kWatched) {
        const bool gone = std::count(drop.gone.begin(), drop.gone.end(), name) > 0;
        EXPECT_EQ(game.exists(name), !gone) << name;
    }
    std::vector<std::string> goneFiles;
    for (const std::string& name : drop.gone) {
        if (kFirstRelease.count(name) > 0) {
            goneFiles.push_back(name);
        }
    }
    std::sort(goneFiles.begin(), goneFiles.end());
    EXPECT_EQ(removalsLogged(game), goneFiles);
    EXPECT_EQ(game.read("readme.txt"),
              (drop.secondPassInstalls ? kSecondRelease : kFirstRelease).at("readme.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DroppedFiles, ::testing::ValuesIn(kDropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) {
                             return std::string(info.param.name);
                         });

// A record stays while its file is listed and current, and follows a file
// the updater replaced: the third release dropping both removes both.
TEST(DroppedFilesOverThreeReleases, RecordsFollowTheFilesStillListed) {
    NginxServer server;
    Installation game;
    game.useProgram(QUORVEL_REMOVING_UPDATER_PROGRAM);
    for (const FileSet& release : {kFirstRelease, kSecondRelease, FileSet{{"new.txt", "1.2\n"}}}) {
        UpdateDirectory site(server.root());
        publish(site, release);
        const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());
        ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    }
    std::vector<std::string> left = {"new.txt", "update.dat"};
    for (const std::string& log : game.logFiles()) {
        left.push_back(log);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(game.files(), left);
    EXPECT_EQ(game.read(".quorvel/state"), "quorvel-state 1\n" + recordLine("new.txt", "1.2\n"));
    const std::vector<std::string> expected = {"addons/extra/old.pak", "maps/a.map", "maps/b.map",
                                               "old.txt", "readme.txt"};
    EXPECT_EQ(removalsLogged(game), expected);
}

// A pass killed while a large file is still arriving has recorded the
// small one it installed already: the next release that drops it removes it.
TEST(DroppedFilesAfterAKill, WhatTheKilledPassInstalledIsRecorded) {
    NginxOptions slow;
    slow.limitRate = "64k";  // the pak takes half a minute
    NginxServer server(slow);
    Installation game;
    game.useProgram(QUORVEL_REMOVING_UPDATER_PROGRAM);
    const std::string first = "installed before the kill\n";
    {
        UpdateDirectory site(server.root());
        publish(site, {{"first.txt", first}, {"big.pak", pseudoRandomBytes(2 * 1024 * 1024, 5)}});
    }
    const auto updater = game.start(server.httpsUrl(), server.caFile());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(game.exists("first.txt") && game.read("first.txt") == first) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(updater->running()) << "the pass ended before the kill";
    updater->sendSignal(SIGKILL);
    EXPECT_EQ(updater->waitOrKill(30s).signal, SIGKILL);
    ASSERT_EQ(game.read("first.txt"), first);
    EXPECT_FALSE(game.exists("big.pak"));

    UpdateDirectory next(server.root());
    publish(next, {{"other.txt", "the next release\n"}});
    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
    EXPECT_FALSE(game.exists("first.txt"));
    EXPECT_EQ(removalsLogged(game), std::vector<std::string>{"first.txt"});
}

// Records naming something the updater would never install: outside the
// game folder, absolute, or in its own working folder (in any case). They
// match their files exactly, so only the name check keeps these.
TEST(DroppedFilesHostileState, NamesOutsideTheGameFolderAreNeverActedOn) {
    NginxServer server;
    Installation game;
    game.useProgram(QUORVEL_REMOVING_UPDATER_PROGRAM);
    UpdateDirectory site(server.root());
    publish(site, kSecondRelease);
    const UpdaterRun firstRun = game.run(server.httpsUrl(), server.caFile());
    ASSERT_TRUE(firstRun.status.exitedWith(0)) << firstRun.status << "\n" << firstRun.stderrText;

    const std::string contents = "someone else's file\n";
    writeFileBytes(game.sandbox() / "outside.txt", contents);
    const std::string absolute = (game.sandbox() / "absolute.txt").string();
    writeFileBytes(absolute, contents);
    game.put(".Quorvel/x", contents);
    fs::create_directory(game.sandbox() / "empty-outside");
    appendToState(game, recordLine("../outside.txt", contents) + recordLine(absolute, contents) +
                            recordLine(".Quorvel/x", contents) +
                            recordLine("maps/../../outside.txt", contents) +
                            "folder ../empty-outside\nfolder " +
                            (game.sandbox() / "empty-outside").string() + "\nfolder ..\n");

    const UpdaterRun secondRun = game.run(server.httpsUrl(), server.caFile());

    ASSERT_TRUE(secondRun.status.exitedWith(0)) << secondRun.status << "\n" << secondRun.stderrText;
    EXPECT_TRUE(fs::exists(game.sandbox() / "outside.txt"));
    EXPECT_TRUE(fs::exists(absolute));
    EXPECT_TRUE(game.exists(".Quorvel/x"));
    EXPECT_TRUE(fs::exists(game.sandbox() / "empty-outside"));
    EXPECT_TRUE(removalsLogged(game).empty());
    // Never acted on, and forgotten: only the listed files stay recorded.
    const std::string state = game.read(".quorvel/state");
    EXPECT_EQ(state, "quorvel-state 1\n" + recordLine("maps/a.map", kSecondRelease.at("maps/a.map")) +
                         recordLine("readme.txt", kSecondRelease.at("readme.txt")) +
                         "folder maps\n");
}

}  // namespace
