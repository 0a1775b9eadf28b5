// The verification journal: what is written reads back the same, anything
// damaged or foreign reads as nothing (so every file is read), the rule for
// trusting a record, and the identity source it rests on catching the
// changes that keep a file's length and modification time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file_identity.h"
#include "base/stdio_file.h"
#include "install/verification_journal.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::optional<FileIdentity> identityOfPath(const fs::path& path) {
    const FileHandle file(std::fopen(path.string().c_str(), "rb"));
    return identityOfOpenFile(file.get());
}

JournalRecord record(std::string name, std::uint64_t size, std::uint32_t crc) {
    JournalRecord made;
    made.name = std::move(name);
    made.identity = FileIdentity{size, 1'700'000'000'123'456'789, 1'700'000'000'223'456'789, 2049, 1234567};
    made.takenAt = 1'700'000'001'000'000'000;
    made.crc = crc;
    made.checkedAt = 1'700'000'100;
    return made;
}

VerificationJournal sampleJournal() {
    VerificationJournal journal;
    journal.folder = FileIdentity{0, 0, 0, 2049, 42};
    journal.records.push_back(record("data/level one.map", 68000, 0xF00DCAFEu));
    journal.records.push_back(record("huge.pak", 5'000'000'000ull, 0xFFFFFFFFu));
    JournalRecord hashed = record("readme.txt", 27, 0);
    hashed.hasSha256 = true;
    const std::string sha(64, 'a');
    std::copy(sha.begin(), sha.end(), hashed.sha256.begin());
    hashed.identity.modified = -5;  // before 1970: still a time
    journal.records.push_back(hashed);
    return journal;
}

std::string describe(const VerificationJournal& journal) {
    std::string text = "folder " + std::to_string(journal.folder.volume) + ":" +
                       std::to_string(journal.folder.fileId) + "\n";
    for (const JournalRecord& r : journal.records) {
        const FileIdentity& i = r.identity;
        text += r.name + " " + std::to_string(i.size) + " " + std::to_string(r.crc) + " " +
                (r.hasSha256 ? std::string(r.sha256.data(), 64) : "-") + " " + std::to_string(i.modified) +
                " " + std::to_string(i.changed) + " " + std::to_string(i.volume) + ":" +
                std::to_string(i.fileId) + " " + std::to_string(r.takenAt) + " " + std::to_string(r.checkedAt) + "\n";
    }
    return text;
}

TEST(VerificationJournal, WritesTheDocumentedLinesAndReadsThemBack) {
    TempDir dir;
    const std::string path = (dir / "journal").string();
    const VerificationJournal journal = sampleJournal();
    ASSERT_TRUE(writeVerificationJournal(journal, path));

    const std::string text = readFileBytes(path);
    const std::string body =
        "quorvel-journal 2\n"
        "folder 2049 42\n"
        "file 68000 f00dcafe - 1700000000123456789 1700000000223456789 2049 1234567 1700000001000000000 "
        "1700000100 data/level one.map\n"
        "file 5000000000 ffffffff - 1700000000123456789 1700000000223456789 2049 1234567 1700000001000000000 "
        "1700000100 huge.pak\n"
        "file 27 00000000 " + std::string(64, 'a') +
        " -5 1700000000223456789 2049 1234567 1700000001000000000 1700000100 readme.txt\n";
    ASSERT_EQ(text.substr(0, body.size()), body);
    EXPECT_EQ(text.substr(body.size(), 6), "end 3 ");

    const VerificationJournal read = readVerificationJournal(journal.folder, path);
    EXPECT_EQ(describe(read), describe(journal));
    ASSERT_NE(read.find("huge.pak"), nullptr);
    EXPECT_EQ(read.find("huge.pak")->crc, 0xFFFFFFFFu);
    EXPECT_EQ(read.find("huge"), nullptr);
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{"journal"});
}

// Each case changes the written journal; every one must read as empty.
struct DamagedJournal {
    const char* name;
    std::string (*change)(std::string text);
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? "not found" : text.replace(at, from.size(), to);
}

const DamagedJournal kDamagedJournals[] = {
    {"Empty", [](std::string) { return std::string(); }},
    // Version 1 judged its records by the journal file's own time.
    {"TheFormerVersion", [](std::string t) { return replaced(t, "quorvel-journal 2", "quorvel-journal 1"); }},
    {"ALaterVersion", [](std::string t) { return replaced(t, "quorvel-journal 2", "quorvel-journal 3"); }},
    {"CutBeforeTheEndLine", [](std::string t) { return t.substr(0, t.find("end ")); }},
    {"CutInTheEndLine", [](std::string t) { return t.substr(0, t.size() - 1); }},
    {"BytesAfterTheEndLine", [](std::string t) { return t + "file 1 00000001 - 1 1 1 1 2 1 late\n"; }},
    {"OneByteChanged", [](std::string t) { return replaced(t, "f00dcafe", "f00dcaff"); }},
    {"ARecordDropped", [](std::string t) {
         const std::size_t at = t.find("file 5000000000");
         return t.erase(at, t.find('\n', at) - at + 1);
     }},
    {"CrLfLineEnds", [](std::string t) { return replaced(t, "quorvel-journal 2\n", "quorvel-journal 2\r\n"); }},
    {"BinaryGarbage", [](std::string) { return std::string("\0\xff\x1a\n", 4); }},
};

void PrintTo(const DamagedJournal& damaged, std::ostream* out) { *out << damaged.name; }

class DamagedJournalFile : public ::testing::TestWithParam<DamagedJournal> {};

TEST_P(DamagedJournalFile, ReadsAsNothingRecorded) {
    TempDir dir;
    const std::string path = (dir / "journal").string();
    const VerificationJournal journal = sampleJournal();
    ASSERT_TRUE(writeVerificationJournal(journal, path));
    writeFileBytes(path, GetParam().change(readFileBytes(path)));
    EXPECT_TRUE(readVerificationJournal(journal.folder, path).records.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedJournalFile, ::testing::ValuesIn(kDamagedJournals),
                         [](const ::testing::TestParamInfo<DamagedJournal>& info) {
                             return std::string(info.param.name);
                         });

TEST(VerificationJournal, RecordsOutOfNameOrderOrRepeatedReadAsNothing) {
    TempDir dir;
    const std::string path = (dir / "journal").string();
    for (const auto& names : {std::vector<std::string>{"b", "a"}, std::vector<std::string>{"a", "a"}}) {
        VerificationJournal journal;
        for (const std::string& name : names) {
            journal.records.push_back(record(name, 1, 1));
        }
        ASSERT_TRUE(writeVerificationJournal(journal, path));
        EXPECT_TRUE(readVerificationJournal(journal.folder, path).records.empty());
    }
}

TEST(VerificationJournal, AnotherGameFoldersJournalOrNoneReadsAsNothing) {
    TempDir dir;
    const std::string path = (dir / "journal").string();
    const VerificationJournal journal = sampleJournal();
    EXPECT_TRUE(readVerificationJournal(journal.folder, path).records.empty());
    ASSERT_TRUE(writeVerificationJournal(journal, path));
    for (const FileIdentity& other : {FileIdentity{0, 0, 0, 2049, 43}, FileIdentity{0, 0, 0, 2050, 42}}) {
        EXPECT_TRUE(readVerificationJournal(other, path).records.empty());
    }
    EXPECT_EQ(readVerificationJournal(journal.folder, path).records.size(), 3u);
}

TEST(VerificationJournal, AHundredThousandRecordsReadBack) {
    TempDir dir;
    const std::string path = (dir / "journal").string();
    VerificationJournal journal;
    for (int i = 0; i < 100000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "data/%06d.bin", i);
        journal.records.push_back(record(name, 64, static_cast<std::uint32_t>(i)));
    }
    ASSERT_TRUE(writeVerificationJournal(journal, path));
    const VerificationJournal read = readVerificationJournal(journal.folder, path);
    ASSERT_EQ(read.records.size(), 100000u);
    EXPECT_EQ(read.find("data/054321.bin")->crc, 54321u);
}

// vouchesFor: the one case that trusts, and each way it must not.
const ManifestFields kEntry = {"a.dat", "10", "68000", "-267531522", std::string(64, 'b')};

JournalRecord trusted() {
    JournalRecord made = record("a.dat", 68000, 0xF00DCAFEu);
    made.hasSha256 = true;
    std::fill(made.sha256.begin(), made.sha256.end(), 'b');
    return made;
}

TEST(JournalTrust, AnUnchangedFileWithTheListedValuesIsTrusted) {
    const JournalRecord r = trusted();
    EXPECT_TRUE(vouchesFor(r, r.identity, kEntry, false));
    EXPECT_TRUE(vouchesFor(r, r.identity, kEntry, true));
}

struct DistrustCase {
    const char* name;
    void (*change)(JournalRecord& record, FileIdentity& onDisk, ManifestFields& entry);
    bool requireHash = false;
};

const DistrustCase kDistrustCases[] = {
    {"OtherSize", [](JournalRecord&, FileIdentity& d, ManifestFields&) { d.size += 1; }},
    {"OtherModified", [](JournalRecord&, FileIdentity& d, ManifestFields&) { d.modified += 1; }},
    {"OtherChanged", [](JournalRecord&, FileIdentity& d, ManifestFields&) { d.changed += 1; }},
    {"OtherFileId", [](JournalRecord&, FileIdentity& d, ManifestFields&) { d.fileId += 1; }},
    {"OtherVolume", [](JournalRecord&, FileIdentity& d, ManifestFields&) { d.volume += 1; }},
    // Racy: stamped in the tick of the clock reading taken before the
    // identity (a one- or two-second clock), or after it (a clock set back).
    {"ModifiedInTheTickItsRecordWasTaken",
     [](JournalRecord& r, FileIdentity&, ManifestFields&) { r.takenAt = r.identity.modified; }},
    {"ChangedInTheTickItsRecordWasTaken",
     [](JournalRecord& r, FileIdentity&, ManifestFields&) { r.takenAt = r.identity.changed; }},
    {"ChangedAfterItsRecordWasTaken",
     [](JournalRecord& r, FileIdentity&, ManifestFields&) { r.takenAt = r.identity.changed - 1; }},
    {"ClockUnknown", [](JournalRecord& r, FileIdentity&, ManifestFields&) { r.takenAt = 0; }},
    {"OtherListedLength", [](JournalRecord&, FileIdentity&, ManifestFields& e) { e[2] = "68001"; }},
    {"OtherListedCrc", [](JournalRecord&, FileIdentity&, ManifestFields& e) { e[3] = "1"; }},
    // 4 GiB longer than listed: the same low 32 bits are not the same size.
    {"FourGibLongerThanListed",
     [](JournalRecord& r, FileIdentity& d, ManifestFields&) { r.identity.size = d.size += std::uint64_t{1} << 32; }},
    {"ShortEntry", [](JournalRecord&, FileIdentity&, ManifestFields& e) { e.resize(3); }},
    {"NoRecordedHashInAKeyedPass", [](JournalRecord& r, FileIdentity&, ManifestFields&) { r.hasSha256 = false; },
     true},
    {"OtherListedHashInAKeyedPass",
     [](JournalRecord&, FileIdentity&, ManifestFields& e) { e[4] = std::string(64, 'c'); }, true},
    {"NoListedHashInAKeyedPass", [](JournalRecord&, FileIdentity&, ManifestFields& e) { e.resize(4); }, true},
};

void PrintTo(const DistrustCase& c, std::ostream* out) { *out << c.name; }

class JournalDistrust : public ::testing::TestWithParam<DistrustCase> {};

TEST_P(JournalDistrust, TheFileIsRead) {
    JournalRecord r = trusted();
    FileIdentity onDisk = r.identity;
    ManifestFields entry = kEntry;
    GetParam().change(r, onDisk, entry);
    EXPECT_FALSE(vouchesFor(r, onDisk, entry, GetParam().requireHash));
}

INSTANTIATE_TEST_SUITE_P(Cases, JournalDistrust, ::testing::ValuesIn(kDistrustCases),
                         [](const ::testing::TestParamInfo<DistrustCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JournalTrust, AFileOf4GibOrMoreIsTrustedAtTheSizeListedInFull) {
    JournalRecord r = trusted();
    r.identity.size = (std::uint64_t{1} << 32) + 68000;
    ManifestFields entry = kEntry;
    entry.push_back("10");
    entry.push_back("4295035296");
    EXPECT_TRUE(vouchesFor(r, r.identity, entry, true));
    entry[6] = "68000";  // the low 32 bits alone
    EXPECT_FALSE(vouchesFor(r, r.identity, entry, true));
}

TEST(JournalTrust, AFileThatCannotBeStatedIsRead) {
    const JournalRecord r = trusted();
    EXPECT_FALSE(vouchesFor(r, std::nullopt, kEntry, false));
}

// The identity source: every field read, and each change that keeps the
// length and the modification time still seen.
TEST(FileIdentitySource, ReadsEveryFieldAndStaysTheSameUntilTheFileChanges) {
    TempDir dir;
    const fs::path path = dir / "a.dat";
    writeFileBytes(path, "0123456789");
    const std::optional<FileIdentity> first = identityOfPath(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 10u);
    EXPECT_GT(first->modified, 1'500'000'000'000'000'000);
    EXPECT_GT(first->changed, 1'500'000'000'000'000'000);
    EXPECT_NE(first->fileId, 0u);
    EXPECT_EQ(identityOfPath(path), first);

    const std::optional<FileIdentity> folder = identityOfFolder(dir.path().string());
    ASSERT_TRUE(folder.has_value());
    EXPECT_NE(folder->fileId, 0u);
    EXPECT_NE(folder->fileId, first->fileId);
    EXPECT_EQ(folder->volume, first->volume);
    EXPECT_EQ(identityOfFolder(dir.path().string()), folder);
    EXPECT_FALSE(identityOfFolder(path.string()).has_value());
    EXPECT_FALSE(identityOfFolder((dir / "missing").string()).has_value());
}

struct IdentityChange {
    const char* name;
    void (*change)(const fs::path& path);
};

const IdentityChange kIdentityChanges[] = {
    {"BytesRewrittenInPlace", [](const fs::path& p) {
         const FileHandle file(std::fopen(p.string().c_str(), "r+b"));
         ASSERT_TRUE(file);
         ASSERT_EQ(std::fwrite("X", 1, 1, file.get()), 1u);
     }},
    {"ReplacedThroughARename", [](const fs::path& p) {
         writeFileBytes(p.string() + ".new", "X123456789");
         fs::rename(p.string() + ".new", p);
     }},
    {"TruncatedAndRewritten", [](const fs::path& p) { writeFileBytes(p, "X123456789"); }},
};

void PrintTo(const IdentityChange& c, std::ostream* out) { *out << c.name; }

class FileIdentityChange : public ::testing::TestWithParam<IdentityChange> {};

TEST_P(FileIdentityChange, IsSeenWithTheLengthAndModificationTimePutBack) {
    TempDir dir;
    const fs::path path = dir / "a.dat";
    writeFileBytes(path, "0123456789");
    // A whole second an hour ago: the Windows runtime sets file times to
    // the second, so only such a time can be put back exactly.
    const fs::file_time_type modified =
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path)) - std::chrono::hours(1);
    fs::last_write_time(path, modified);
    const std::optional<FileIdentity> before = identityOfPath(path);
    ASSERT_TRUE(before.has_value());
    // Past the tick of the file system's clock (a few ms; 15.6 ms on Windows).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GetParam().change(path);
    fs::last_write_time(path, modified);
    const std::optional<FileIdentity> after = identityOfPath(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size, before->size);
    EXPECT_EQ(after->modified, before->modified);
    EXPECT_NE(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileIdentityChange, ::testing::ValuesIn(kIdentityChanges),
                         [](const ::testing::TestParamInfo<IdentityChange>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
