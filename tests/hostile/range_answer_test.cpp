// Range requests for missing chunks answered otherwise than asked, by the
// misbehaving loopback server: the whole file for every range (taken as
// the file's transfer, not fetched again), that whole answer cut off (the
// whole-file transfer resumes from what it left), the whole answer of
// another file (never installed), and a range of other bytes (refused, the
// file fetched whole).

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile_support.h"
#include "support/chunk_store.h"
#include "support/installation.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"

namespace {

constexpr std::size_t kPackSize = 4 * 1024 * 1024;

// Noise and text in turns, so cuts fall in both kinds of region.
std::string dataPack(std::uint32_t seed) {
    std::string pack;
    for (std::uint32_t block = 0; pack.size() < kPackSize; ++block) {
        pack += pseudoRandomBytes(24 * 1024 + block % 7 * 4096, seed * 1000 + block);
        for (int line = 0; line < 400; ++line) {
            pack += "block " + std::to_string(block) + " line " + std::to_string(line * seed) + "\n";
        }
    }
    pack.resize(kPackSize);
    return pack;
}

// Edited at a quarter and at three quarters: two ranges, asked at once.
std::string edited(std::string bytes) {
    for (const std::size_t at : {kPackSize / 4, 3 * kPackSize / 4}) {
        bytes.replace(at, 32 * 1024, pseudoRandomBytes(32 * 1024, static_cast<std::uint32_t>(at)));
    }
    return bytes;
}

struct RangeAnswerCase {
    const char* name;
    bool ignoreRange;          // every range answered with the whole file
    const char* route;         // behaviour of /a.pak, or none
    std::vector<std::string> log;
    bool installed;
    // Requests of /a.pak: one without a range, one resuming ("bytes=N-").
    bool fetchedWhole;
    bool resumed;
};

const RangeAnswerCase kCases[] = {
    {"EveryRangeAnsweredWhole", true, nullptr,
     {"Chunks unusable, fetching whole: a.pak - the server sent the whole file for a range, "
      "which is taken as its transfer"},
     true, false, false},
    {"WholeAnswerCutOff", false,
     R"({"behaviour": "reset_first", "times": 1, "fraction": 0.5, "ignore_range_first": true})",
     {"Chunks unusable, fetching whole: a.pak - the server sent the whole file for a range, "
      "which is taken as its transfer"},
     true, false, true},
    // A whole answer is checked as a whole file: another file's stream is
    // refused, fetched once more from the start, and refused again.
    {"WholeAnswerOfAnotherFile", false, R"({"behaviour": "alias", "file": "b.pak"})",
     {"Chunks unusable, fetching whole: a.pak - the server sent the whole file for a range, "
      "which is taken as its transfer",
      "Invalid Pre-Decompression Size:  Error updating a.pak",
      "Invalid Post-Decompression Size:  Error updating a.pak"},
     false, true, false},
    {"RangeOfOtherBytes", false, R"({"behaviour": "shifted_range", "shift": 1})",
     {"Chunks unusable, fetching whole: a.pak - chunk *: the server answered a range with other bytes"},
     true, true, false},
};

void PrintTo(const RangeAnswerCase& c, std::ostream* out) { *out << c.name; }

class RangeAnswer : public ::testing::TestWithParam<RangeAnswerCase> {};

TEST_P(RangeAnswer, OnlyTheVerifiedFileIsInstalled) {
    const RangeAnswerCase& c = GetParam();
    const std::string before = dataPack(1);
    const std::string after = edited(before);
    // Smaller than a.pak: its whole stream fits a.pak's listed packed size.
    const std::string other = dataPack(2).substr(0, kPackSize / 2);
    TempDir served;
    UpdateDirectory site(served.path());
    ChunkStore store(site);
    for (const auto& [name, bytes] : {std::pair{"a.pak", after}, std::pair{"b.pak", other}}) {
        site.add(name, bytes);
        store.add(name, bytes);
    }
    site.write();
    store.write();
    Installation game;
    game.put("a.pak", before);
    game.put("b.pak", other);
    std::vector<ServerRoute> routes;
    if (c.route != nullptr) {
        routes.push_back({"/a.pak", c.route});
    }
    MisbehavingServer server(served.path(), routes, c.ignoreRange);

    const MeasuredRun run = runMeasured(game, server.url());

    ASSERT_TRUE(endedCleanly(run)) << run.stderrText;
    EXPECT_TRUE(matchEachInOrder(game.logMessages(), c.log));
    EXPECT_EQ(game.read("a.pak") == after, c.installed);
    if (!c.installed) {
        EXPECT_EQ(game.read("a.pak"), before);
    }
    EXPECT_EQ(game.read("b.pak"), other);
    std::vector<std::string> requests;
    for (const std::string& event : server.events()) {
        if (event.rfind("GET /a.pak", 0) == 0) {
            requests.push_back(event);
        }
    }
    const auto whole = std::count(requests.begin(), requests.end(), "GET /a.pak");
    const auto resumed = std::count_if(requests.begin(), requests.end(), [](const std::string& event) {
        return event.back() == '-';
    });
    EXPECT_EQ(whole > 0, c.fetchedWhole) << ::testing::PrintToString(requests);
    EXPECT_EQ(resumed > 0, c.resumed) << ::testing::PrintToString(requests);
    EXPECT_TRUE(c.fetchedWhole || c.resumed || requests.size() <= 2) << ::testing::PrintToString(requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeAnswer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RangeAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
