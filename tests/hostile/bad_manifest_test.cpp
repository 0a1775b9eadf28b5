// Manifests no publisher would write: overlong lines, hundreds of MB without
// a line feed, binary garbage, a hundred thousand entries, one name twice.
// The pass always ends, memory stays bounded, every bad line is told, and
// the good lines around the bad ones still work.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log_text.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "hostile_support.h"
#include "support/game_files.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

const std::string kOldData = "old data, installed long ago\n";
const std::string kFirstData = "listed before the trouble\n";
const std::string kLastData = "listed after the trouble\n";
constexpr std::size_t kMaxLine = 64 * 1024;

std::string sizes(const std::string& a, const std::string& b) {
    return std::to_string(a.size()) + " bytes, expected " + std::to_string(b.size());
}

// A manifest line of exactly length bytes for contents, padded with an
// ignored extra field.
std::string paddedLine(const std::string& name, const std::string& contents, std::size_t length) {
    std::string line = UpdateDirectory::entryFor(name, contents).line() + ",";
    line.append(length - line.size(), 'p');
    return line;
}

// The bytes between the first and the last line of the garbage case:
// random, without the Ctrl-Z that would end the manifest early.
const std::string& garbage() {
    static const std::string bytes = [] {
        std::string random = pseudoRandomBytes(1024 * 1024, 99);
        std::replace(random.begin(), random.end(), '\x1a', '\x1b');
        return random;
    }();
    return bytes;
}

// The garbage's lines as the reader sees them (a CR before the LF dropped),
// empty ones left out since they are skipped silently.
std::vector<std::string> garbageLines() {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= garbage().size()) {
        std::size_t end = garbage().find('\n', start);
        if (end == std::string::npos) {
            end = garbage().size();
        }
        std::string line = garbage().substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// The garbage lines that, read as the manifest defines, list an empty file
// under a safe name: numbers without digits read as 0, so "size 0, CRC 0".
// Installing those empty files is what the manifest asks for.
std::vector<std::string> emptyFilesGarbageLists() {
    std::vector<std::string> names;
    for (const std::string& line : garbageLines()) {
        const ManifestFields fields = splitFields(line);
        if (fields.size() >= 4 && isSafeFileName(fields[0]) && readNumberField(fields[2]) == 0 &&
            readCrcField(fields[3]) == 0) {
            names.push_back(fields[0]);
        }
    }
    return names;
}

std::vector<std::string> withoutNulBytes(const std::vector<std::string>& messages) {
    std::vector<std::string> kept;
    for (const std::string& message : messages) {
        if (message.find('\0') == std::string::npos) {
            kept.push_back(message);
        }
    }
    return kept;
}

struct BadManifestCase {
    const char* name;
    // Publishes the update directory (manifest included) and prepares the
    // installation.
    void (*publish)(UpdateDirectory& site, const Installation& game);
    // Checks the installation and the log; requests: the server's access
    // log; the program's stderr.
    void (*check)(const Installation& game, const std::vector<std::string>& requests,
                  const std::string& stderrText);
    // Files the folder holds afterwards, besides update.dat and the log.
    std::vector<std::string> files;
    // Of those, the ones that must be empty (all others are checked by check).
    std::vector<std::string> emptyFiles = {};
    // nginx location blocks the case needs, given the served folder.
    std::vector<std::string> (*locations)(const fs::path& served) = nullptr;
};

// The two entries of one name: the one whose stream the server has is
// installed, the other is fetched too and fails verification.
void expectServedDuplicateOnly(const Installation& game, const std::vector<std::string>& requests,
                               const std::string&) {
    const std::string installed = game.read("data.bin");
    EXPECT_TRUE(installed == repeated(kLastData, 40)) << sizes(installed, repeated(kLastData, 40));
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), {"Invalid Pre-Decompression Size:  Error updating data.bin",
                                                      "Invalid Post-Decompression Size:  Error updating data.bin"}));
    EXPECT_EQ(requests, (std::vector<std::string>{"/update.dat", "/data.bin", "/data.bin"}));
}

// Names no file system here can hold, and a server that serves them anyway.
const std::string kLongComponent(300, 'n');
std::string deepName() {
    std::string name;
    for (int i = 0; i < 2500; ++i) {
        name += "d/";
    }
    return name + "f";
}

void PrintTo(const BadManifestCase& bad, std::ostream* out) { *out << bad.name; }

const BadManifestCase kBadManifests[] = {
    // A line one byte over the limit is skipped; one at the limit is read.
    {"LineLongerThan64KiB",
     [](UpdateDirectory& site, const Installation&) {
         site.add("first.dat", kFirstData);
         site.putFile("at-limit.dat", zlibCompress(kFirstData));
         site.addLine(paddedLine("at-limit.dat", kFirstData, kMaxLine));
         site.putFile("over-limit.dat", zlibCompress(kFirstData));
         site.addLine(paddedLine("over-limit.dat", kFirstData, kMaxLine + 1));
         site.addLine(std::string(200 * 1024, 'y') + ",1,2,3");
         site.add("last.dat", kLastData);
         site.write();
     },
     [](const Installation& game, const std::vector<std::string>& requests, const std::string&) {
         EXPECT_TRUE(matchEachInOrder(
             game.logMessages(),
             {"Manifest line too long, skipped: " +
                  paddedLine("over-limit.dat", kFirstData, kMaxLine + 1).substr(0, 200),
              "Manifest line too long, skipped: " + std::string(200, 'y')}));
         EXPECT_EQ(game.read("first.dat"), kFirstData);
         EXPECT_EQ(game.read("at-limit.dat"), kFirstData);
         EXPECT_EQ(game.read("last.dat"), kLastData);
         EXPECT_EQ(requests, (std::vector<std::string>{"/update.dat", "/first.dat",
                                                       "/at-limit.dat", "/last.dat"}));
     },
     {"at-limit.dat", "first.dat", "last.dat"}},
    // 60 MB (just under the manifest's cap, which fetch_cap_test.cpp
    // passes) and not one line feed: read with bounded memory, told once.
    {"NoLineFeedIn60MB",
     [](UpdateDirectory& site, const Installation& game) {
         game.put("data.bin", kOldData);
         const fs::path manifest = site.root() / "update.dat";
         std::ofstream out(manifest, std::ios::binary);
         const std::string block(1024 * 1024, 'x');
         for (int i = 0; i < 60; ++i) {
             out.write(block.data(), static_cast<std::streamsize>(block.size()));
         }
         out.close();
         fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::others_read);
     },
     [](const Installation& game, const std::vector<std::string>& requests, const std::string&) {
         const std::string quoted(200, 'x');
         EXPECT_TRUE(
             matchEachInOrder(game.logMessages(), {"Manifest line too long, skipped: " + quoted}));
         EXPECT_EQ(game.read("data.bin"), kOldData);
         EXPECT_EQ(requests, std::vector<std::string>{"/update.dat"});
     },
     {"data.bin"}},
    // Each garbage line is told, in order, and nothing of it lands on disk.
    {"BinaryGarbage",
     [](UpdateDirectory& site, const Installation& game) {
         game.put("data.bin", kOldData);
         site.putFile("first.dat", zlibCompress(kFirstData));
         site.putFile("last.dat", zlibCompress(kLastData));
         site.addLine(UpdateDirectory::entryFor("first.dat", kFirstData).line());
         site.addLine(garbage());
         site.addLine(UpdateDirectory::entryFor("last.dat", kLastData).line());
         site.write();
     },
     [](const Installation& game, const std::vector<std::string>& requests, const std::string&) {
         EXPECT_EQ(game.read("data.bin"), kOldData);
         EXPECT_EQ(game.read("first.dat"), kFirstData);
         EXPECT_EQ(game.read("last.dat"), kLastData);
         ASSERT_GE(requests.size(), 3u);
         EXPECT_EQ(requests.front(), "/update.dat");
         EXPECT_EQ(std::count(requests.begin(), requests.end(), "/first.dat"), 1);
         EXPECT_EQ(std::count(requests.begin(), requests.end(), "/last.dat"), 1);
         const std::vector<std::string> messages = game.logMessages();
         const std::vector<std::string> known = {
             "Invalid manifest line: *",
             "Invalid file name:  Error updating *",
             "Manifest line too long, skipped: *",
             "Transfer failed: * (HTTP 4*)",
             "Invalid Pre-Decompression Size:  Error updating *",
             "Invalid Post-Decompression Size:  Error updating *",
             "Invalid Post-Decompression CRC:  Error updating *",
             "* log lines left out: this run's log reached its cap of 1048576 bytes",
         };
         for (const std::string& message : messages) {
             EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const std::string& pattern) {
                 return matchesWildcard(message, pattern);
             })) << "unexpected log entry: " << message;
         }
         // Every entry quotes the start of its line (the name, or the
         // first 200 bytes): each line has one of its own, until the log
         // reaches its cap; the last line then counts the rest. Files
         // fetched side by side are told as they finish, so not in line
         // order. Longer quotes first: a shorter one may be part of a
         // longer one.
         std::size_t leftOut = 0;
         if (!messages.empty() && messages.back().find(" log lines left out: ") != std::string::npos) {
             leftOut = std::stoul(messages.back());
         }
         std::size_t untold = 0;
         std::vector<bool> used(messages.size(), false);
         const std::vector<std::string> lines = garbageLines();
         std::vector<std::size_t> order(lines.size());
         for (std::size_t i = 0; i < order.size(); ++i) {
             order[i] = i;
         }
         const auto quoteOf = [&](std::size_t i) {
             return lines[i].substr(0, std::min<std::size_t>(lines[i].find(','), 200));
         };
         std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
             return quoteOf(a).size() > quoteOf(b).size();
         });
         // Quoted as the log spells outside text: a name that passed the
         // name check as it is, anything else escaped.
         const auto tells = [](const std::string& message, const std::string& quoted,
                               const std::string& escaped) {
             return message.find(quoted) != std::string::npos || message.find(escaped) != std::string::npos;
         };
         for (const std::size_t i : order) {
             const std::string quoted = quoteOf(i);
             const std::string escaped = loggedText(quoted);
             std::size_t found = 0;
             while (found < messages.size() && (used[found] || !tells(messages[found], quoted, escaped))) {
                 ++found;
             }
             if (found == messages.size()) {
                 ++untold;
                 continue;
             }
             used[found] = true;
         }
         EXPECT_LE(untold, leftOut) << "garbage lines neither told nor counted as left out";
         std::size_t logBytes = 0;
         for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
             logBytes += messages[i].size() + 25;
         }
         EXPECT_LE(logBytes, 1024u * 1024u) << "the log passed its cap";
     },
     [] {
         std::vector<std::string> names = emptyFilesGarbageLists();
         names.insert(names.end(), {"data.bin", "first.dat", "last.dat"});
         return names;
     }(),
     emptyFilesGarbageLists()},
    // A 300-byte component, and a 5001-byte path: verified, but neither
    // can be installed. Nothing is left of either, the pass goes on.
    {"NamesTheFileSystemCannotHold",
     [](UpdateDirectory& site, const Installation&) {
         site.putFile("stream.z", zlibCompress(kFirstData));
         site.addLine(UpdateDirectory::entryFor(kLongComponent, kFirstData).line());
         site.addLine(UpdateDirectory::entryFor(deepName(), kFirstData).line());
         site.add("last.dat", kLastData);
         site.write();
     },
     [](const Installation& game, const std::vector<std::string>& requests,
        const std::string& stderrText) {
         EXPECT_TRUE(matchEachInOrder(game.logMessages(),
                                      {"Unable to replace the file:  Error updating " +
                                       kLongComponent}));
         EXPECT_NE(stderrText.find("Updating Error: Cannot open the file " + deepName() +
                                   " for writing."),
                   std::string::npos)
             << stderrText.substr(0, 2000);
         EXPECT_FALSE(fs::exists(game.folder() / "d"));
         EXPECT_EQ(game.read("last.dat"), kLastData);
         EXPECT_EQ(requests, (std::vector<std::string>{"/update.dat", "/" + kLongComponent,
                                                       "/" + deepName(), "/last.dat"}));
     },
     {"last.dat"},
     {},
     [](const fs::path&) {
         return std::vector<std::string>{
             "location ~ ^/n+$ { rewrite ^ /stream.z break; }",
             "location ~ ^/(d/)+f$ { rewrite ^ /stream.z break; }"};
     }},
    // 100,000 entries naming 100 current files over and over: nothing is
    // fetched but the stale file at the very end.
    {"HundredThousandEntries",
     [](UpdateDirectory& site, const Installation& game) {
         std::vector<ManifestEntry> entries;
         for (int i = 0; i < 100; ++i) {
             const std::string name = "f" + std::to_string(100 + i).substr(1) + ".dat";
             const std::string contents = "file " + std::to_string(i) + "\n";
             game.put(name, contents);
             entries.push_back(UpdateDirectory::entryFor(name, contents));
         }
         for (int round = 0; round < 1000; ++round) {
             for (const ManifestEntry& entry : entries) {
                 site.addLine(entry.line());
             }
         }
         site.add("last.dat", kLastData);
         site.write();
     },
     [](const Installation& game, const std::vector<std::string>& requests, const std::string&) {
         EXPECT_TRUE(game.logMessages().empty());
         EXPECT_EQ(game.read("f42.dat"), "file 42\n");
         EXPECT_EQ(game.read("last.dat"), kLastData);
         EXPECT_EQ(requests, (std::vector<std::string>{"/update.dat", "/last.dat"}));
     },
     [] {
         std::vector<std::string> names = {"last.dat"};
         for (int i = 0; i < 100; ++i) {
             names.push_back("f" + std::to_string(100 + i).substr(1) + ".dat");
         }
         return names;
     }()},
    // One name, two different entries; the server has the second one's
    // stream: that one installs, the other fails verification.
    {"DuplicateNameServedSecond",
     [](UpdateDirectory& site, const Installation& game) {
         game.put("data.bin", kOldData);
         site.list("data.bin", kFirstData);
         site.add("data.bin", repeated(kLastData, 40));
         site.write();
     },
     expectServedDuplicateOnly,
     {"data.bin"}},
    // The first entry installs; the second then finds it stale, fetches the
    // same stream again, and fails verification: the first version stays.
    {"DuplicateNameServedFirst",
     [](UpdateDirectory& site, const Installation& game) {
         game.put("data.bin", kOldData);
         site.add("data.bin", repeated(kLastData, 40));
         site.list("data.bin", kFirstData);
         site.write();
     },
     expectServedDuplicateOnly,
     {"data.bin"}},
};

class BadManifest : public ::testing::TestWithParam<BadManifestCase> {};

TEST_P(BadManifest, PassEndsWithBoundedMemoryAndEveryBadLineIsTold) {
    const BadManifestCase& bad = GetParam();
    TempDir served;
    NginxOptions options;
    options.root = served.path();
    if (bad.locations != nullptr) {
        options.extraLocations = bad.locations(served.path());
    }
    NginxServer server(options);
    UpdateDirectory site(served.path());
    Installation game;
    bad.publish(site, game);

    const MeasuredRun run = runMeasured(game, server.httpsUrl(), server.caFile());

    ASSERT_TRUE(endedCleanly(run));
    std::vector<std::string> requests = server.accessLogLines();
    // nginx logs a request just after its last byte: wait for the last one.
    requests = server.awaitAccessLogLines(requests.size() + 1, std::chrono::milliseconds(300));
    bad.check(game, requests, run.stderrText);
    expectNoWorkingFilesLeft(game);
    expectEchoedOnStderr(withoutNulBytes(game.logMessages()), run.stderrText);
    std::vector<std::string> expectedFiles = bad.files;
    expectedFiles.push_back("update.dat");
    for (const std::string& log : game.logFiles()) {
        expectedFiles.push_back(log);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    expectedFiles.erase(std::unique(expectedFiles.begin(), expectedFiles.end()),
                        expectedFiles.end());
    EXPECT_EQ(game.files(), expectedFiles);
    for (const std::string& name : bad.emptyFiles) {
        EXPECT_EQ(fs::file_size(game.folder() / name), 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadManifest, ::testing::ValuesIn(kBadManifests),
                         [](const ::testing::TestParamInfo<BadManifestCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
