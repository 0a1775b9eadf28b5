// The pieces of mirrors and channels on their own: the mirror list read
// from QUORVEL_SITE_URL's text, the channel name rule, the command line
// both updaters read, and the statement's channel line.

#include <gtest/gtest.h>

#include <sodium.h>

#include "base/checksum.h"
#include "format/channel_name.h"
#include "format/release_statement.h"
#include "pass/mirror_list.h"
#include "pass/site_url.h"
#include "pass/update_command_line.h"
#include "support/log_reading.h"
#include "support/temp_dir.h"

namespace {

TEST(MirrorList, TakesAcceptableUrlsInOrderOnce) {
    std::vector<std::string> refused;
    const std::vector<std::string> urls = acceptableSiteUrls(
        "  https://a.example/u/\thttp://127.0.0.1:8/u/ ftp://b.example/ https://a.example/u/\n"
        "http://c.example/u/ https://d.example/no-slash https://e.example/u/  ",
        &refused);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://a.example/u/", "http://127.0.0.1:8/u/", "https://e.example/u/"}));
    EXPECT_EQ(refused, (std::vector<std::string>{"ftp://b.example/", "http://c.example/u/",
                                                 "https://d.example/no-slash"}));
    // A list of only spaces gives no URLs, and the refused list may be left out.
    EXPECT_TRUE(acceptableSiteUrls("   ").empty());
}

TEST(MirrorList, KeepsAtMostEight) {
    std::string list;
    // Twelve mirrors, m0 to m11, each followed by a space.
    for (int i = 0; i < 12; ++i) {
        list += "https://m" + std::to_string(i) + ".example/ ";
    }
    const std::vector<std::string> urls = acceptableSiteUrls(list);
    ASSERT_EQ(urls.size(), kMaxMirrors);
    // The last one kept is m7, so these are the first eight in list order.
    EXPECT_EQ(urls.back(), "https://m7.example/");
}

TEST(MirrorList, AppendsTheChannelFolderAndSkipsTheLagging) {
    TempDir game;  // a skipped mirror is logged
    // The dated log is written under the working directory, and datedLogMessages reads it back
    // from there.
    const ScopedWorkingDirectory inGame(game.path());
    // channelFolder("beta") is added to every base URL, so the bases must end in '/'.
    MirrorList mirrors({"https://a.example/", "https://b.example/", "https://c.example/"}, channelFolder("beta"));
    // A base that is already listed is not added a second time, so the size stays 3.
    mirrors.add("https://b.example/");  // already one
    ASSERT_EQ(mirrors.size(), 3u);
    EXPECT_EQ(mirrors.url(1), "https://b.example/channels/beta/");
    // urlsOf joins the file name onto the mirrors at the given indexes only, in the given order.
    EXPECT_EQ(mirrors.urlsOf("update.dat", {0, 2}),
              (std::vector<std::string>{"https://a.example/channels/beta/update.dat",
                                        "https://c.example/channels/beta/update.dat"}));
    mirrors.skipLagging(1, "(test)");
    // Skipping the same mirror again writes no second log line.
    mirrors.skipLagging(1, "(test)");
    EXPECT_EQ(datedLogMessages(game.path()),
              std::vector<std::string>{"Lagging mirror skipped: https://b.example/channels/beta/ (test)"});
    EXPECT_EQ(mirrors.usable(), (std::vector<std::size_t>{0, 2}));
    // nextAfter passes over skipped mirror 1 and returns nothing after the last mirror, so it does
    // not wrap around.
    EXPECT_EQ(mirrors.nextAfter(0), std::optional<std::size_t>(2));
    EXPECT_EQ(mirrors.nextAfter(2), std::nullopt);
}

TEST(ChannelName, OnlyPlainLowercaseWords) {
    // Names are lowercase ASCII letters, digits, '-' and '_', and may start with a digit. The
    // longest accepted is 32 characters.
    for (const char* good : {"beta", "public-test", "ptr_2", "0", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(isValidChannelName(good)) << good;
    }
    // A leading '-' or '_', uppercase, '/', '.', spaces, '%', non-ASCII letters and a 33rd
    // character are all refused.
    for (const char* bad : {"", "Beta", "-beta", "_beta", "be/ta", "..", "be.ta", "beta ", "b%2f", "bêta",
                            "abcdefghijklmnopqrstuvwxyz0123456"}) {
        EXPECT_FALSE(isValidChannelName(bad)) << bad;
    }
    // No channel gives an empty folder, so mirror URLs stay at their bases.
    EXPECT_EQ(channelFolder(""), "");
    EXPECT_EQ(channelFolder("beta"), "channels/beta/");
}

// One command line and what reading it must give.
struct CommandLineCase {
    std::vector<std::string> words;
    bool verifyAll;
    std::string channel;
    std::string refusal;  // empty: accepted
};

TEST(UpdateCommandLine, ReadsVerifyAndTheChannel) {
    const CommandLineCase cases[] = {
        {{}, false, "", ""},
        {{"--verify"}, true, "", ""},
        {{"--channel", "beta", "--verify"}, true, "beta", ""},
        {{"--channel=beta"}, false, "beta", ""},
        {{"--launcher-token", "x", "--channel", "beta"}, false, "beta", ""},
        {{"--channel"}, false, "", "Missing channel name after --channel"},
        {{"--channel", "../x"}, false, "", "Invalid channel name: ../x"},
        {{"--channel="}, false, "", "Invalid channel name: "},
    };
    // refusal is compared in every case. verifyAll and channel are compared only when the line is
    // accepted.
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // The words "--launcher-token x" are passed over without a refusal.
        const UpdateOptions options = readUpdateCommandLine(c.words);
        EXPECT_EQ(options.refusal, c.refusal);
        if (c.refusal.empty()) {
            EXPECT_EQ(options.verifyAll, c.verifyAll);
            EXPECT_EQ(options.channel, c.channel);
        }
    }
    // commandLineWords splits on spaces and tabs and drops empty words. A null pointer gives no
    // words.
    EXPECT_EQ(commandLineWords(" --verify\t--channel  beta "),
              (std::vector<std::string>{"--verify", "--channel", "beta"}));
    EXPECT_TRUE(commandLineWords(nullptr).empty());
}

// The channel line: written for a named channel only, read back as
// written, and its name held to the same rule.
TEST(ReleaseStatementChannel, IsWrittenAndReadBack) {
    ReleaseStatement statement;
    statement.release = 3;
    statement.signedAt = 1700000000;
    statement.expiresAt = 1700003600;
    statement.covers["update.dat"] = sha256Text("manifest");
    const std::string plain = releaseStatementBody(statement);
    // With no channel, the body has no channel line at all.
    EXPECT_EQ(plain.find("channel"), std::string::npos);
    statement.channel = "beta";
    const std::string named = releaseStatementBody(statement);
    // The channel line goes between the expires line and the covers lines.
    EXPECT_NE(named.find("\nexpires 1700003600\nchannel beta\ncovers "), std::string::npos) << named;
    // A signature line of 128 '0' characters. parseUnverifiedRelease is expected to read the
    // statement without checking it.
    const std::string fakeSignature = "signature " + std::string(128, '0') + "\n";
    ReleaseStatement read;
    ASSERT_TRUE(parseUnverifiedRelease(named + fakeSignature, read));
    EXPECT_EQ(read.channel, "beta");
    // The same `read` object is reused, so an empty channel here shows the parse resets the
    // channel instead of keeping "beta".
    ASSERT_TRUE(parseUnverifiedRelease(plain + fakeSignature, read));
    EXPECT_EQ(read.channel, "");
    for (const char* bad : {"Beta", "../x", ""}) {
        std::string spoiled = named;
        // 12 is the length of "channel beta".
        spoiled.replace(spoiled.find("channel beta"), 12, std::string("channel ") + bad);
        EXPECT_FALSE(parseUnverifiedRelease(spoiled + fakeSignature, read)) << bad;
        statement.channel = bad;
        // An empty name is left out, because it means no channel and still produces the plain
        // body.
        if (*bad != '\0') {
            EXPECT_TRUE(releaseStatementBody(statement).empty()) << bad;
        }
    }
}

}  // namespace
