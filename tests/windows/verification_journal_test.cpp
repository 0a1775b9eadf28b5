// The verification journal under Wine: the identity the Windows build reads
// (file index, volume serial, change time) catches a file whose bytes were
// rewritten with its length and time put back, and --verify on the
// command line reads a file the journal vouches for.

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/checksum.h"
#include "format/working_files.h"
#include "support/game_files.h"
#include "support/journal_text.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"
#include "wine_game.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kTarget = "readme.txt";

struct InstalledWineGame {
    NginxServer server;
    UpdateDirectory site{server.root()};
    std::map<std::string, std::string> files = gameFiles();
    WineGame game;

    InstalledWineGame() {
        for (const auto& [name, contents] : files) {
            site.add(name, contents);
        }
        site.write();
        run();
        EXPECT_TRUE(game.exists(workingFiles::kJournal));
    }

    void run(const std::vector<std::string>& arguments = {}) {
        const ExitStatus status = game.runUpdater(server.httpsUrl(), server.caFile(), arguments);
        ASSERT_TRUE(status.exitedWith(0)) << status;
    }
};

TEST(WineJournal, AFileRewrittenWithItsLengthAndTimePutBackIsFetchedAgain) {
    InstalledWineGame installed;
    installed.run();  // every file read and recorded
    const fs::path path = installed.game.folder() / kTarget;
    const fs::file_time_type modified = fs::last_write_time(path);
    std::string bytes = installed.game.read(kTarget);
    bytes[0] ^= 0x20;
    std::this_thread::sleep_for(20ms);
    installed.game.put(kTarget, bytes);
    fs::last_write_time(path, modified);

    installed.run();
    EXPECT_EQ(installed.game.read(kTarget), installed.files.at(kTarget));
}

TEST(WineJournal, VerifyOnTheCommandLineReadsAFileTheJournalVouchesFor) {
    InstalledWineGame installed;
    installed.run();
    // The release changes the file (same length); the journal is made to vouch that the
    // installed copy already holds the new bytes.
    const std::string newer = "Quorvel\r\nRead me later.\r\n";  // the same length
    installed.site.change(kTarget, newer);
    installed.site.write();
    const auto* bytes = reinterpret_cast<const unsigned char*>(newer.data());
    installed.game.put(workingFiles::kJournal,
                       journalVouchingFor(installed.game.read(workingFiles::kJournal), kTarget,
                                          crc32Update(0, bytes, newer.size())));

    installed.run();
    EXPECT_EQ(installed.game.read(kTarget), installed.files.at(kTarget)) << "the journal was not trusted";

    installed.run({"--verify"});
    EXPECT_EQ(installed.game.read(kTarget), newer);
}

}  // namespace
