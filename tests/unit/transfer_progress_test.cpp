#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "pass/pass_progress.h"
#include "support/recording_platform.h"
#include "transfer/transfer_percent.h"

namespace {

TEST(TransferPercent, TruncatesTheProductTowardZero) {
    struct Case {
        double total;
        double now;
        int percent;
    };
    for (const Case& c : std::vector<Case>{{1000, 0, 0},
                                           {1000, 999, 99},
                                           {1000, 1000, 100},
                                           {3, 1, 33},
                                           {3, 2, 66},
                                           // Nothing announced yet, or nonsense announced.
                                           {0, 500, 0},
                                           {-1, 500, 0},
                                           // More than announced.
                                           {1000, 1500, 150},
                                           {1, 1e300, INT_MAX},
                                           // Large files: the product first, no rounding up.
                                           {5e9, 5e9 - 1, 99},
                                           {1e12, 1e10, 1}}) {
        EXPECT_EQ(transferPercent(c.total, c.now), c.percent) << c.now << " of " << c.total;
    }
}

// Three files of 1000, 3000 and 6000 packed bytes: the bar counts bytes of
// the whole pass, the status line names the file in flight longest.
TEST(PassProgress, TheBarIsThePassAndTheLineTheOldestFile) {
    resetRecordedPlatform();
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::now();
    PassProgress progress(10000, 3);
    progress.show({{"maps/level 2.map", 0, 1000, t0}}, true);
    progress.show({{"maps/level 2.map", 999, 1000, t0}, {"b.pak", 1000, 3000, t0 + 1ms}}, true);
    progress.fileDone(1000);
    // A server sending more than listed moves no bar past its file.
    progress.show({{"b.pak", 3000, 3000, t0 + 1ms}, {"c.pak", 9000, 6000, t0 + 2ms}}, true);
    // Spaced out: a redraw right after a forced one is skipped.
    progress.show({{"c.pak", 6000, 6000, t0 + 2ms}});

    const RecordedPlatform shown = recordedPlatform();
    EXPECT_EQ(shown.percents, (std::vector<int>{0, 19, 100}));
    EXPECT_EQ(shown.statusTexts, (std::vector<std::string>{"Updating maps/level 2.map - 0%",
                                                           "Updating maps/level 2.map - 99%",
                                                           "Updating b.pak - 100%"}));
    EXPECT_TRUE(shown.messages.empty());
    EXPECT_EQ(shown.dialogEnds, 0);
}

}  // namespace
