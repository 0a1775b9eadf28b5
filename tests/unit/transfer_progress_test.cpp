#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/recording_platform.h"
#include "transfer/download_worker.h"
#include "update/update_state.h"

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

TEST(TransferProgress, MovesTheBarAndNamesTheFile) {
    resetRecordedPlatform();
    updateState().currentFile = "maps/level 2.map";
    const std::vector<std::pair<curl_off_t, curl_off_t>> reports = {{0, 0}, {1000, 0}, {1000, 999},
                                                                    {1000, 1000}};
    for (const auto& [total, now] : reports) {
        // Never cancels the transfer.
        EXPECT_EQ(onTransferProgress(nullptr, total, now, 0, 0), 0);
    }
    const RecordedPlatform shown = recordedPlatform();
    EXPECT_EQ(shown.percents, (std::vector<int>{0, 0, 99, 100}));
    EXPECT_EQ(shown.statusTexts, (std::vector<std::string>{"Updating maps/level 2.map - 0%",
                                                           "Updating maps/level 2.map - 0%",
                                                           "Updating maps/level 2.map - 99%",
                                                           "Updating maps/level 2.map - 100%"}));
    EXPECT_TRUE(shown.messages.empty());
    EXPECT_EQ(shown.dialogEnds, 0);
}

}  // namespace
