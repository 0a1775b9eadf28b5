// The progress dialog of QuorvelUpdater.exe under Wine, during a slowed
// transfer: what it shows (saved as a screenshot too), and that closing it
// starts the client at once while the installed file stays whole.

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "support/zlib_stream.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCaption = "Quorvel Updater";
constexpr std::size_t kBigSize = 4 * 1024 * 1024;
// At this rate big.bin takes about 16 s: ample time to look and close.
constexpr const char* kSlowRate = "256k";
// ImageMagick's own binary: the first "import" on PATH may be something else.
constexpr const char* kImageMagickImport = "/usr/bin/import-im6.q16";

const std::string& oldBig() {
    static const std::string bytes = pseudoRandomBytes(kBigSize, 21);
    return bytes;
}

const std::string& newBig() {
    static const std::string bytes = pseudoRandomBytes(kBigSize, 22);
    return bytes;
}

// The percentage in "Updating big.bin - N%", or -1 for any other text.
int bigFilePercent(const std::string& status) {
    static const std::regex kStatus(R"(Updating big\.bin - (\d{1,3})%)");
    std::smatch match;
    return std::regex_match(status, match, kStatus) ? std::stoi(match[1]) : -1;
}

// The whole X screen as a PNG under the build folder, kept as a test artifact.
fs::path saveScreenshot(const std::string& name) {
    const fs::path folder = QUORVEL_WINE_ARTIFACTS;
    fs::create_directories(folder);
    const fs::path file = folder / name;
    fs::remove(file);
    ChildOptions options;
    options.arguments = {kImageMagickImport, "-window", "root", file.string()};
    const ChildResult shot = runChild(options, 60s);
    EXPECT_TRUE(shot.status.exitedWith(0)) << shot.status << "\n" << shot.stderrText;
    return file;
}

struct CloseCase {
    const char* name;
    const char* how;  // dialog_probe's --close
};

void PrintTo(const CloseCase& close, std::ostream* out) { *out << close.name; }

const CloseCase kCloseCases[] = {
    {"EscapeKey", "escape"},
    {"CloseMessage", "wmclose"},
};

class WineProgressDialog : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WineProgressDialog, ShowsTheTransferAndClosingStartsTheClientAtOnce) {
    const CloseCase& close = GetParam();
    NginxOptions slow;
    slow.limitRate = kSlowRate;
    NginxServer server(slow);
    UpdateDirectory site(server.root());
    const std::uintmax_t packedSize = std::stoull(site.add("big.bin", newBig()).packed);
    site.write();
    WineGame game;
    game.put("big.bin", oldBig());

    const auto updater = game.startUpdater(server.httpsUrl(), server.caFile());

    // The dialog, once it shows big.bin's transfer under way.
    ProbeResult seen;
    ASSERT_TRUE(eventually(
        [&] {
            seen = probeWindow(kCaption, 5);
            return bigFilePercent(seen.status) >= 1 || !updater->running();
        },
        90s))
        << seen.output;
    ASSERT_TRUE(updater->running()) << "the updater ended first: " << *updater->status();
    const fs::path screenshot = saveScreenshot(std::string("progress-dialog-") + close.name + ".png");
    std::cout << "screenshot of the progress dialog: " << screenshot.string() << std::endl;
    RecordProperty("screenshot", screenshot.string());
    EXPECT_GT(fs::file_size(screenshot), 0u);

    const int percent = bigFilePercent(seen.status);
    EXPECT_LE(percent, 100) << seen.status;
    EXPECT_EQ(seen.rangeLow, 0);
    EXPECT_EQ(seen.rangeHigh, 100);
    // The bar is moved just before the text, and only forward, so it is
    // never behind the text read before it.
    EXPECT_GE(seen.position, percent) << seen.output;
    EXPECT_LE(seen.position, 100) << seen.output;

    const ProbeResult closed = probeWindow(kCaption, 5, close.how);
    ASSERT_TRUE(closed.found) << closed.output;
    const ExitStatus status = updater->waitOrKill(kWineRunBound);
    ASSERT_TRUE(status.exitedWith(0)) << status;

    const std::vector<std::string> record = game.awaitClientRecord(1, 30s);
    ASSERT_EQ(record.size(), 1u) << "the client was not started";
    EXPECT_NE(record[0].find("dialog=gone"), std::string::npos) << record[0];
    // The transfer was cut off, not finished before the client started: the
    // staged stream (kept for the next run to resume) is short of the full one.
    std::uintmax_t staged = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.folder() / ".quorvel", error)) {
        if (item.path().extension() == ".z") {
            staged += fs::file_size(item.path());
        }
    }
    EXPECT_GT(staged, 0u);
    EXPECT_LT(staged, packedSize);
    const std::string installed = game.read("big.bin");
    EXPECT_TRUE(installed == oldBig() || installed == newBig())
        << "big.bin is neither the old nor the new file (" << installed.size() << " bytes)";
    EXPECT_FALSE(game.exists("temp"));
}

INSTANTIATE_TEST_SUITE_P(Close, WineProgressDialog, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return info.param.name;
                         });

}  // namespace
