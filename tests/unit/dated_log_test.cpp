/*
 * Checks the day-named log: appendLogAt adds a CR LF, a dotted timestamp and the message to a file
 * named by year, English month and day. It writes into the working directory, so the fixture
 * switches to a temporary one and forces UTC. A log observer receives every message, even when the
 * day's file cannot be written. LogBudget is tested after that: a byte cap that counts refused
 * entries and reports them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "report/dated_log.h"
#include "report/log_budget.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace {

// dir is declared before cwd, so it exists when cwd changes into it; the relative log names then
// land in the temporary directory.
class DatedLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time must not depend on where the test runs.
        useUtcAsLocalTime();
    }
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
};

// 7 March 2021, 14:05:09 UTC.
constexpr std::time_t kMarch7 = 1615125909;

TEST_F(DatedLog, AppendsExactEntriesToTheDaysFile) {
    appendLogAt("first", kMarch7);
    // The message, double space included, is written exactly as given.
    appendLogAt("Invalid Pre-Decompression Size:  Error updating maps/a.dat", kMarch7 + 1);
    appendLogAt("third", kMarch7 + 61);
    EXPECT_EQ(logFileNameAt(kMarch7), "2021-Mar-07.log");
    // Every entry begins with CR LF and none ends with one, so the file never has a trailing
    // newline.
    EXPECT_EQ(readFileBytes("2021-Mar-07.log"),
              "\r\n2021-Mar-07.14.05.09 - first"
              "\r\n2021-Mar-07.14.05.10 - Invalid Pre-Decompression Size:  Error updating maps/a.dat"
              "\r\n2021-Mar-07.14.06.10 - third");
}

TEST_F(DatedLog, MidnightStartsANewFile) {
    const std::time_t beforeMidnight = 1615161599;  // 2021-03-07 23:59:59 UTC
    appendLogAt("late", beforeMidnight);
    // One second later falls on the next day, so it goes to a different file.
    appendLogAt("early", beforeMidnight + 1);
    EXPECT_EQ(readFileBytes("2021-Mar-07.log"), "\r\n2021-Mar-07.23.59.59 - late");
    EXPECT_EQ(readFileBytes("2021-Mar-08.log"), "\r\n2021-Mar-08.00.00.00 - early");
}

TEST_F(DatedLog, MonthNamesIgnoreTheLocale) {
    // Even if something switched the process locale, the month stays English.
    std::setlocale(LC_ALL, "");
    const std::time_t december = 1639526400;  // 2021-12-15 00:00:00 UTC
    EXPECT_EQ(logFileNameAt(december), "2021-Dec-15.log");
    EXPECT_EQ(logEntryAt("m", december), "\r\n2021-Dec-15.00.00.00 - m");
    // The C locale is set back so later tests are unaffected.
    std::setlocale(LC_ALL, "C");
}

std::vector<std::string> observedMessages;

void observeMessage(const std::string& message) { observedMessages.push_back(message); }

TEST_F(DatedLog, UnwritableDayDropsTheEntryAndTheNextDayLands) {
    observedMessages.clear();
    setLogObserver(observeMessage);
    // With a directory at the file's path, opening the day's log cannot succeed.
    std::filesystem::create_directory("2021-Mar-07.log");  // a folder where the file would go

    appendLogAt("lost", kMarch7);
    // Dropped without a trace on disk, but still handed on (the console
    // echoes it on stderr).
    EXPECT_TRUE(std::filesystem::is_empty("2021-Mar-07.log"));
    // The directory is still there, yet the list is empty, so filesBelow lists files only.
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(observedMessages, std::vector<std::string>{"lost"});

    // Exactly one day later, so the entry goes to the next day's file.
    appendLogAt("kept", kMarch7 + 24 * 60 * 60);
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{"2021-Mar-08.log"});
    EXPECT_EQ(readFileBytes("2021-Mar-08.log"), "\r\n2021-Mar-08.14.05.09 - kept");
    EXPECT_EQ(observedMessages, (std::vector<std::string>{"lost", "kept"}));
    // The observer is cleared so later tests do not push into observedMessages.
    setLogObserver(nullptr);
}

}  // namespace

namespace {

TEST(LogBudget, TakesEntriesUpToItsCapThenCountsTheRest) {
    LogBudget budget(100);
    EXPECT_EQ(budget.takeLeftOutText(), "");
    EXPECT_TRUE(budget.take(60));
    // 60 plus 40 reaches the 100-byte cap exactly, and that is still accepted.
    EXPECT_TRUE(budget.take(40));  // exactly at the cap
    EXPECT_FALSE(budget.take(1));
    // Once an entry is refused, even a zero-byte entry is refused.
    EXPECT_FALSE(budget.take(0));  // nothing after a gap, however small
    EXPECT_EQ(budget.leftOut(), 2u);
    EXPECT_EQ(budget.takeLeftOutText(), "2 log lines left out: this run's log reached its cap of 100 bytes");
    EXPECT_FALSE(budget.take(1));
    // takeLeftOutText resets the count after reporting it, and uses the singular form for one
    // line.
    EXPECT_EQ(budget.takeLeftOutText(), "1 log line left out: this run's log reached its cap of 100 bytes");
    EXPECT_EQ(budget.takeLeftOutText(), "");
}

}  // namespace
