// The verification journal seen from outside: a file changed in a way that
// keeps its length and modification time is still read and fetched again;
// a journal deleted, damaged or from another installation makes every
// file read; --verify reads every file whatever the journal says; a kill
// while the journal is written leaves it old or new.
//
// Where the bytes must change without any identity field changing, the
// tests run quorvel-updater-unchanged-identity, whose identity source
// leaves out the change time (which no test can put back).

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_identity.h"
#include "format/working_files.h"
#include "install/verification_journal.h"
#include "support/game_files.h"
#include "support/installation.h"
#include "support/nginx_server.h"
#include "support/update_directory.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using FileSet = std::map<std::string, std::string>;

const char* const kTarget = "data/levels/level one.map";

void publish(UpdateDirectory& site, const FileSet& files) {
    for (const auto& [name, contents] : files) {
        site.add(name, contents);
    }
    site.write();
}

void runOk(const Installation& game, const NginxServer& server, const std::vector<std::string>& extra = {}) {
    const UpdaterRun run = game.run(server.httpsUrl(), server.caFile(), extra);
    ASSERT_TRUE(run.status.exitedWith(0)) << run.status << "\n" << run.stderrText;
}

// One byte in the middle flipped; the length and modification time put back.
void damageKeepingLengthAndTime(const Installation& game, void (*write)(const fs::path&, const std::string&)) {
    const fs::path path = game.folder() / kTarget;
    const fs::file_time_type modified = fs::last_write_time(path);
    std::string bytes = game.read(kTarget);
    bytes[bytes.size() / 2] ^= 0x20;
    std::this_thread::sleep_for(20ms);  // past the file system clock's tick
    write(path, bytes);
    fs::last_write_time(path, modified);
}

void rewriteInPlace(const fs::path& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.string().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

void replaceThroughRename(const fs::path& path, const std::string& bytes) {
    writeFileBytes(path.string() + ".other", bytes);
    fs::rename(path.string() + ".other", path);
}

void truncateAndRewrite(const fs::path& path, const std::string& bytes) {
    writeFileBytes(path, bytes);
}

bool intact(const Installation& game, const FileSet& files) {
    return game.read(kTarget) == files.at(kTarget);
}

// Installed, then a no-op pass that reads every file and records it.
struct RecordedGame {
    NginxServer server;
    FileSet files = gameFiles();
    Installation game;

    explicit RecordedGame(const char* program = nullptr) {
        UpdateDirectory site(server.root());
        publish(site, files);
        if (program != nullptr) {
            game.useProgram(program);
        }
        runOk(game, server);
        runOk(game, server);
        EXPECT_TRUE(game.exists(workingFiles::kJournal));
    }
};

struct IdentityChange {
    const char* name;
    void (*write)(const fs::path&, const std::string&);
};

const IdentityChange kIdentityChanges[] = {
    {"BytesRewrittenInPlace", rewriteInPlace},
    {"ReplacedThroughARename", replaceThroughRename},
    {"TruncatedAndRewritten", truncateAndRewrite},
};

void PrintTo(const IdentityChange& c, std::ostream* out) { *out << c.name; }

class ChangedFile : public ::testing::TestWithParam<IdentityChange> {};

TEST_P(ChangedFile, IsReadAndFetchedAgainThoughLengthAndTimeWerePutBack) {
    RecordedGame recorded;
    damageKeepingLengthAndTime(recorded.game, GetParam().write);
    ASSERT_FALSE(intact(recorded.game, recorded.files));
    runOk(recorded.game, recorded.server);
    EXPECT_TRUE(intact(recorded.game, recorded.files));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedFile, ::testing::ValuesIn(kIdentityChanges),
                         [](const ::testing::TestParamInfo<IdentityChange>& info) {
                             return std::string(info.param.name);
                         });

TEST(Verify, ReadsAFileTheJournalWouldHaveTrusted) {
    RecordedGame recorded(QUORVEL_UNCHANGED_IDENTITY_UPDATER_PROGRAM);
    damageKeepingLengthAndTime(recorded.game, rewriteInPlace);

    // Every identity field is as recorded: a normal pass trusts the record.
    runOk(recorded.game, recorded.server);
    EXPECT_FALSE(intact(recorded.game, recorded.files));

    runOk(recorded.game, recorded.server, {"--verify"});
    EXPECT_TRUE(intact(recorded.game, recorded.files));
}

// The same unseen change, but to a file stamped in the tick of the clock
// reading taken before its record (as a one- or two-second clock makes
// it): the record is racy and the file is read.
TEST(RacyRecord, AFileStampedInTheTickItsRecordWasTakenIsRead) {
    RecordedGame recorded(QUORVEL_UNCHANGED_IDENTITY_UPDATER_PROGRAM);
    const std::string journalPath = (recorded.game.folder() / workingFiles::kJournal).string();
    const std::optional<FileIdentity> folder = identityOfFolder(recorded.game.folder().string());
    ASSERT_TRUE(folder.has_value());
    VerificationJournal journal = readVerificationJournal(*folder, journalPath);
    JournalRecord* record = nullptr;
    for (JournalRecord& each : journal.records) {
        if (each.name == kTarget) {
            record = &each;
        }
    }
    ASSERT_NE(record, nullptr);
    record->takenAt = record->identity.modified;
    ASSERT_TRUE(writeVerificationJournal(journal, journalPath));
    damageKeepingLengthAndTime(recorded.game, rewriteInPlace);
    runOk(recorded.game, recorded.server);
    EXPECT_TRUE(intact(recorded.game, recorded.files));
}

struct JournalCase {
    const char* name;
    void (*change)(RecordedGame& recorded);
};

const JournalCase kUntrustedJournals[] = {
    {"Deleted", [](RecordedGame& r) { fs::remove(r.game.folder() / workingFiles::kJournal); }},
    {"OneByteDamaged",
     [](RecordedGame& r) {
         std::string text = r.game.read(workingFiles::kJournal);
         text[text.size() / 2] ^= 0x01;
         r.game.put(workingFiles::kJournal, text);
     }},
    {"CutShort",
     [](RecordedGame& r) {
         const std::string text = r.game.read(workingFiles::kJournal);
         r.game.put(workingFiles::kJournal, text.substr(0, text.size() - 10));
     }},
    {"FromAnotherInstallation",
     [](RecordedGame& r) {
         // The same release installed in another folder: its journal lists
         // the same names, with that folder's identity.
         Installation other;
         other.useProgram(QUORVEL_UNCHANGED_IDENTITY_UPDATER_PROGRAM);
         runOk(other, r.server);
         runOk(other, r.server);
         r.game.put(workingFiles::kJournal, other.read(workingFiles::kJournal));
     }},
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class UntrustedJournal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(UntrustedJournal, MakesEveryFileRead) {
    RecordedGame recorded(QUORVEL_UNCHANGED_IDENTITY_UPDATER_PROGRAM);
    damageKeepingLengthAndTime(recorded.game, rewriteInPlace);
    GetParam().change(recorded);
    runOk(recorded.game, recorded.server);
    EXPECT_TRUE(intact(recorded.game, recorded.files));
    // And a journal of this folder is written again.
    const std::optional<FileIdentity> folder = identityOfFolder(recorded.game.folder().string());
    ASSERT_TRUE(folder.has_value());
    const VerificationJournal journal =
        readVerificationJournal(*folder, (recorded.game.folder() / workingFiles::kJournal).string());
    EXPECT_EQ(journal.records.size(), recorded.files.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedJournal, ::testing::ValuesIn(kUntrustedJournals),
                         [](const ::testing::TestParamInfo<JournalCase>& info) {
                             return std::string(info.param.name);
                         });

// Killed at moments spread over passes that write the journal: the journal
// is always whole (old or new) or absent, and never vouches for a changed file.
TEST(KilledPass, LeavesTheJournalOldOrNew) {
    NginxServer server;
    UpdateDirectory site(server.root());
    FileSet files;
    for (int i = 0; i < 3000; ++i) {
        files["many/file" + std::to_string(i) + ".txt"] = "contents of file " + std::to_string(i) + "\n";
    }
    publish(site, files);
    Installation game;
    runOk(game, server);
    const fs::path journalPath = game.folder() / workingFiles::kJournal;
    const std::optional<FileIdentity> folder = identityOfFolder(game.folder().string());
    ASSERT_TRUE(folder.has_value());
    for (int delayMs : {5, 15, 30, 60, 100, 150, 250}) {
        fs::remove(journalPath);  // so each pass reads and writes it whole
        std::unique_ptr<ChildProcess> pass = game.start(server.httpsUrl(), server.caFile());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        pass->waitOrKill(0ms);
        if (fs::exists(journalPath)) {
            const VerificationJournal journal = readVerificationJournal(*folder, journalPath.string());
            EXPECT_EQ(journal.records.size(), files.size()) << "killed after " << delayMs << " ms";
        }
    }
    runOk(game, server);
    EXPECT_EQ(readVerificationJournal(*folder, journalPath.string()).records.size(), files.size());
}

}  // namespace
