// quorvel-pack's --channel and --mirrors: where a channel is packed and
// checked, and the usage errors of both.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/options.h"

using pack::Options;
using pack::ParseOutcome;

namespace {

ParseOutcome parse(std::vector<const char*> args, Options& options, std::string& error) {
    args.insert(args.begin(), "quorvel-pack");
    return pack::parseOptions(static_cast<int>(args.size()), args.data(), 1, options, error);
}

// One Options object is reused across every parse here, so each expectation reads the value the
// latest successful parse left.
TEST(PackChannelOptions, PackAndCheckTheChannelsFolder) {
    Options options;
    std::string error;
    // With --channel, "channels/<name>" is appended to OUT_DIR, and the default delta-bases path
    // is OUT_DIR plus ".bases" followed by the same channel suffix.
    ASSERT_EQ(parse({"--channel", "beta", "release", "out"}, options, error), ParseOutcome::Run) << error;
    EXPECT_EQ(options.channel, "beta");
    EXPECT_EQ(options.outDir, "out/channels/beta");
    EXPECT_EQ(options.deltaBases, "out.bases/channels/beta");
    // The --name=value form works like a separate value, and an explicit --delta-bases replaces
    // the derived path rather than getting the channel suffix.
    ASSERT_EQ(parse({"--channel=beta", "--delta-bases", "b", "release", "out"}, options, error), ParseOutcome::Run);
    EXPECT_EQ(options.deltaBases, "b");
    ASSERT_EQ(parse({"check", "--channel", "beta", "https://a.example/u", "https://b.example/"}, options, error),
              ParseOutcome::Check);
    EXPECT_EQ(options.checkUrls,
              (std::vector<std::string>{"https://a.example/u/channels/beta/", "https://b.example/channels/beta/"}));
    // Without --channel, check URLs are kept exactly as given.
    ASSERT_EQ(parse({"check", "https://a.example/u/"}, options, error), ParseOutcome::Check);
    EXPECT_EQ(options.checkUrls, (std::vector<std::string>{"https://a.example/u/"}));
    // --mirrors takes one argument split on spaces, and the double space yields no empty entry.
    // --mirrors is accepted only together with --sign.
    ASSERT_EQ(parse({"--sign", "k", "--mirrors", "https://a.example/u/  https://b.example/", "r", "o"}, options,
                    error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(options.mirrors, (std::vector<std::string>{"https://a.example/u/", "https://b.example/"}));
}

TEST(PackChannelOptions, SayWhatIsWrong) {
    const std::string badChannel =
        "--channel must be 1 to 32 of a-z, 0-9, '-' and '_', beginning with a letter or digit, not ";
    const std::string badMirror = "--mirrors takes URLs of update directories, each https:// and ending in '/', not ";
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
        {{"--channel", "../beta", "r", "o"}, badChannel + "'../beta'"},
        {{"--channel", "Beta", "r", "o"}, badChannel + "'Beta'"},
        {{"check", "--channel", "be/ta", "u"}, badChannel + "'be/ta'"},
        {{"--mirrors", "https://a.example/", "r", "o"}, "--mirrors needs --sign"},
        {{"--sign", "k", "--mirrors", "ftp://a.example/", "r", "o"}, badMirror + "'ftp://a.example/'"},
        {{"--sign", "k", "--mirrors", "https://a.example", "r", "o"}, badMirror + "'https://a.example'"},
        {{"--sign", "k", "--mirrors", " ", "r", "o"}, "--mirrors takes 1 to 8 URLs separated by spaces"},
    };
    // Each case gets fresh Options and error, so no state carries over from an earlier case.
    for (const auto& [args, expected] : cases) {
        Options options;
        std::string error;
        // The expected text is streamed so a failure shows which case broke.
        EXPECT_EQ(parse(args, options, error), ParseOutcome::UsageError) << expected;
        EXPECT_EQ(error, expected);
    }
}

}  // namespace
