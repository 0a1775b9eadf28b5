// The deployment check against a real nginx serving an update directory
// made by quorvel-pack: a correct one passes; each fault of an upload or a
// server setting gives its row in the table, and a problem a non-zero exit.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/deployment_check.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/manifest.h"
#include "pack_program.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// The result of one in-process check: status stays -1 unless runDeploymentCheck sets it, and out
// and err hold what it wrote.
struct CheckRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Rewinds first because the writer left the position at the end. Reads in 4096-byte blocks until
// fread returns 0, then closes the file, so the FILE* cannot be used after this.
std::string readAll(FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

// The row "SEVERITY SUBJECT  WHY" with why containing fragment.
bool hasRow(const std::string& table, const std::string& severity, const std::string& subject,
            const std::string& fragment) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // The row must start with the severity and a space. The subject must stand between spaces,
        // so "a.dat" does not match "xa.dat". An empty fragment matches any reason, since find("")
        // is 0.
        if (line.rfind(severity + " ", 0) == 0 && line.find(" " + subject + " ") != std::string::npos &&
            line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void copyTree(const fs::path& from, const fs::path& to) {
    // Overwrites what is already there, so a second upload replaces changed files. Files served
    // earlier but gone from local/ stay served.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A release packed (signed, the big file also by chunks) into local/,
// then uploaded as a whole to the served folder.
class DeploymentCheck : public ::testing::Test {
public:
    DeploymentCheck() {
        // A signing key is made first, since pack signs with it. EXPECT rather than ASSERT is used
        // because a constructor cannot return from a fatal failure.
        const PackOutcome made = runPackTool({"keygen", key().string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        writeFileBytes(release() / "a.dat", "first file\n");
        writeFileBytes(release() / "maps/b.dat", std::string(50000, 'b') + "\n");
        writeFileBytes(release() / "maps/c.dat", pseudoRandomBytes(3000, 7));
        // big.pak is 307200 bytes, the only file at or above --chunk-min-file 65536; maps/b.dat is
        // 50001 bytes. So only big.pak is also indexed by chunks.
        writeFileBytes(release() / "big.pak", pseudoRandomBytes(300 * 1024, 9));
        pack();
    }

    fs::path release() const { return dir_.path() / "release"; }
    fs::path local() const { return dir_.path() / "local"; }
    fs::path key() const { return dir_.path() / "secret.key"; }

    // Packs release/ into local/ with the key. Calling it again after editing release/ produces
    // the next release in the same local/.
    void pack() {
        const PackOutcome packed =
            runPackTool({"--quiet", "--sign", key().string(), "--chunk-min-file", "65536",
                         release().string(), local().string()});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    // The upload: local/ copied to the served folder.
    void upload() const {
        // The served folder is created on first upload; later uploads copy over it.
        fs::create_directories(www());
        copyTree(local(), www());
    }

    // nginx serving what was uploaded.
    NginxServer& serve(NginxOptions options = {}) {
        // Both the temporary root and www are opened to group and others, so the served tree can
        // be read by more than its owner.
        fs::permissions(served_.path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
        makeReadable(www());
        // The root is always set to www, overriding any root in the caller's options.
        options.root = www();
        // Replacing server_ stops any earlier server of this fixture, so serve is meant to be
        // called once the served tree is ready.
        server_ = std::make_unique<NginxServer>(options);
        return *server_;
    }
    fs::path www() const { return served_.path() / "www"; }

    static void makeReadable(const fs::path& root) {
        // Directories get read and traverse bits for all; files get read for all and write only
        // for the owner.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            fs::permissions(entry.path(), entry.is_directory()
                                              ? fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec
                                              : fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
        }
    }

    // sample 0 checks every file, and 2 checks two of four. compare false leaves localDir empty,
    // so nothing is compared with local/. Mirrors are added after this server's URL, which is
    // checked first.
    CheckRun check(std::size_t sample = 0, bool compare = true, const std::vector<std::string>& mirrors = {}) const {
        pack::CheckSettings settings;
        settings.siteUrls = {server_->httpUrl()};
        settings.siteUrls.insert(settings.siteUrls.end(), mirrors.begin(), mirrors.end());
        settings.localDir = compare ? local().string() : "";
        settings.sample = sample;
        // progress is off, so out holds only the summary line and the table rows compared below.
        settings.progress = false;
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        CheckRun run;
        // The tests expect 0 when there are only warnings or nothing, and 1 when there is any
        // problem.
        run.status = pack::runDeploymentCheck(settings, out, err);
        run.out = readAll(out);
        run.err = readAll(err);
        return run;
    }

    TempDir dir_;
    // The served tree is kept apart from dir_, so the key and release/ are never under the
    // server's root.
    TempDir served_;
    std::unique_ptr<NginxServer> server_;
};

TEST_F(DeploymentCheck, ACorrectDirectoryPasses) {
    upload();
    serve();

    const CheckRun run = check();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The chunk count between the two parts varies, so only the start and end of the summary are
    // compared exactly.
    const std::string start = "quorvel-pack check " + server_->httpUrl() + ": 4 of 4 files and ";
    const std::string end = " chunks checked: 0 problems, 0 warnings\n";
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    EXPECT_TRUE(run.out.size() > end.size() &&
                run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << run.out;
    // big.pak is chunked, so the count must not be zero.
    EXPECT_EQ(run.out.find(" 0 chunks"), std::string::npos) << run.out;
}

TEST_F(DeploymentCheck, ASampleChecksThatManyFiles) {
    upload();
    serve();

    const CheckRun run = check(2);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("quorvel-pack check " + server_->httpUrl() + ": 2 of 4 files and "), 0u)
        << run.out;
}

// The next release with big.pak changed: a delta from the first to it.
void packWithADelta(DeploymentCheck& t) {
    // The same length and seed as in the constructor gives the same big.pak. One flipped bit at
    // 1000 makes the next pack write a delta from the first release.
    std::string big = pseudoRandomBytes(300 * 1024, 9);
    big[1000] ^= 1;
    writeFileBytes(t.release() / "big.pak", big);
    t.pack();
    t.upload();
}

fs::path onlyDeltaFile(const DeploymentCheck& t) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(t.www() / "update.deltas")) found.push_back(entry.path());
    // Exactly one delta file is expected. An empty path is returned when there is none, so the
    // caller never reads past an empty vector.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
}

TEST_F(DeploymentCheck, EachDeltaRangeIsFetchedAndPasses) {
    packWithADelta(*this);
    serve();

    const CheckRun run = check();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // With deltas present the summary lists files, chunks and deltas, so the comma follows
    // "files".
    EXPECT_EQ(run.out.find("quorvel-pack check " + server_->httpUrl() + ": 4 of 4 files, "), 0u) << run.out;
    EXPECT_NE(run.out.find(" chunks and 1 deltas checked: 0 problems, 0 warnings\n"), std::string::npos) << run.out;
}

// Two more releases: each release's deltas in one delta file, at offsets
// past 0, maps/c.dat's carried forward into the last one; every range
// passes, and one cut off short is a problem.
TEST_F(DeploymentCheck, DeltasOfOneReleaseInOneFileAreCheckedEach) {
    // big.pak changes in both new releases (bits at 2000 and 3000); maps/c.dat changes only in
    // release 2. That gives big.pak two deltas and maps/c.dat one.
    std::string big = pseudoRandomBytes(300 * 1024, 9);
    std::string c = pseudoRandomBytes(3000, 7);
    for (int number = 2; number <= 3; ++number) {
        big[static_cast<std::size_t>(number) * 1000] ^= 1;
        if (number == 2) c[100] ^= 1;
        writeFileBytes(release() / "big.pak", big);
        writeFileBytes(release() / "maps/c.dat", c);
        pack();
    }
    upload();
    const std::string text = readFileBytes(www() / "update.delta");
    // The delta index must start with its format line, version 2.
    EXPECT_EQ(text.rfind("quorvel-deltas 2\n", 0), 0u);
    DeltaIndex index;
    std::string error;
    ASSERT_TRUE(parseDeltaIndex(text, DeltaIndexLimits{}, index, error)) << error;
    const DeltaFile& bigDeltas = index.files.at("big.pak");
    ASSERT_EQ(bigDeltas.deltas.size(), 2u);
    // Both files' deltas are in the same delta file of the last release, even though maps/c.dat
    // did not change in it.
    EXPECT_EQ(bigDeltas.deltaFile, index.files.at("maps/c.dat").deltaFile);
    // maps/c.dat's delta comes after big.pak's second delta in that file.
    EXPECT_GT(index.files.at("maps/c.dat").deltas.at(0).offset, bigDeltas.deltas[1].offset);
    serve();

    const CheckRun run = check();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" chunks and 3 deltas checked: 0 problems, 0 warnings\n"), std::string::npos) << run.out;

    // Cut after the first section: the deltas from two releases back are gone.
    fs::resize_file(www() / deltaFilePath(bigDeltas), bigDeltas.deltas[0].length);
    const CheckRun cut = check();
    EXPECT_EQ(cut.status, 1) << cut.out;
    // An empty fragment accepts any reason, so only the row's presence is tested.
    EXPECT_FALSE(hasRow(cut.out, "problem", "big.pak delta 0", "")) << cut.out;
    EXPECT_TRUE(hasRow(cut.out, "problem", "big.pak delta 1", "")) << cut.out;
    EXPECT_TRUE(hasRow(cut.out, "problem", "maps/c.dat delta 0", "")) << cut.out;
}

TEST(CheckOptions, AreReadAfterTheSubcommand) {
    pack::Options options;
    std::string error;
    // Defaults: one URL, no UPDATE_DIR, sample 0 (every file), 8 transfers, not quiet.
    ASSERT_EQ(parseArguments({"check", "https://cdn.example/u/"}, 4, options, error),
              pack::ParseOutcome::Check);
    EXPECT_EQ(options.checkUrls, std::vector<std::string>{"https://cdn.example/u/"});
    EXPECT_EQ(options.checkLocalDir, "");
    EXPECT_EQ(options.checkSample, 0u);
    EXPECT_EQ(options.checkTransfers, 8u);
    EXPECT_FALSE(options.quiet);
    // Options may come before the URL, and a trailing non-URL is taken as UPDATE_DIR; --transfers
    // also takes the form with "=".
    ASSERT_EQ(parseArguments({"check", "--sample", "5", "--transfers=3", "-q", "https://cdn.example/u/",
                              "updates"},
                             4, options, error),
              pack::ParseOutcome::Check);
    EXPECT_EQ(options.checkSample, 5u);
    EXPECT_EQ(options.checkTransfers, 3u);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.checkLocalDir, "updates");
    ASSERT_EQ(parseArguments({"check", "https://a.example/u/", "https://b.example/u/", "updates"}, 4, options, error),
              pack::ParseOutcome::Check);
    EXPECT_EQ(options.checkUrls, (std::vector<std::string>{"https://a.example/u/", "https://b.example/u/"}));
    EXPECT_EQ(options.checkLocalDir, "updates");
    // options is reused; a run without check still parses --strict-names.
    ASSERT_EQ(parseArguments({"--strict-names", "release", "out"}, 4, options, error),
              pack::ParseOutcome::Run);
    EXPECT_TRUE(options.strictNames);

    // The first word after check counts as the URL even when it is bare, like "u". A second
    // non-URL, or a URL after the directory, is refused. --sample starts at 1, and --transfers
    // runs from 1 to 99.
    const std::pair<std::vector<const char*>, std::string> refused[] = {
        {{"check"}, "check needs the URL"},
        {{"check", "u", "d", "e"}, "check takes URLs and at most one UPDATE_DIR, after them"},
        {{"check", "https://a/u/", "d", "https://b/u/"}, "check takes URLs and at most one UPDATE_DIR, after them"},
        {{"check", "--sample", "0", "u"}, "--sample must be a number of files from 1, not '0'"},
        {{"check", "--transfers", "100", "u"}, "--transfers must be a number from 1 to 99, not '100'"},
        {{"check", "--level", "3", "u"}, "unknown option '--level'"},
        {{"check", "u", "--sample"}, "--sample needs a value"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(argumentsText(args));
        // Every refusal is a UsageError with exactly this message.
        EXPECT_EQ(parseArguments(args, 4, options, error), pack::ParseOutcome::UsageError);
        EXPECT_EQ(error, message);
    }
}

// The program itself, over HTTPS with the test CA as QUORVEL_CA_BUNDLE.
TEST_F(DeploymentCheck, TheProgramChecksOverHttpsAndExitsNonZeroOnAProblem) {
    upload();
    // The file is removed only from the served copy, while local/ still lists it, so there is
    // exactly one problem: a 404.
    fs::remove(www() / "maps/c.dat");
    serve();
    ChildOptions options;
    options.arguments = {QUORVEL_PACK_PROGRAM, "check", "--quiet", "--transfers", "2",
                         server_->httpsUrl(), local().string()};
    // The child trusts the test server's certificate through this variable; without it the HTTPS
    // fetches would not verify.
    options.environment = {{"QUORVEL_CA_BUNDLE", server_->caFile().string()}};

    const ChildResult run = runChild(options, std::chrono::seconds(120));

    EXPECT_TRUE(run.status.exitedWith(1)) << run.status << run.stdoutText << run.stderrText;
    EXPECT_TRUE(hasRow(run.stdoutText, "problem", "maps/c.dat", "HTTP 404")) << run.stdoutText;
    EXPECT_NE(run.stdoutText.find(": 4 of 4 files and "), std::string::npos) << run.stdoutText;
    EXPECT_NE(run.stdoutText.find(" chunks checked: 1 problem, 0 warnings\n"), std::string::npos)
        << run.stdoutText;
    // With --quiet nothing goes to stderr, and the table goes to stdout.
    EXPECT_EQ(run.stderrText, "");
    // Plain http off loopback is refused, as the updater refuses it.
    options.arguments = {QUORVEL_PACK_PROGRAM, "check", "http://updates.example/u/"};
    const ChildResult refused = runChild(options, std::chrono::seconds(60));
    EXPECT_TRUE(refused.status.exitedWith(2)) << refused.status;
    EXPECT_EQ(refused.stderrText,
              "quorvel-pack: check: http://updates.example/u/ is no URL the updater takes: "
              "https://HOST/PATH/, plain http only on a loopback host\n");
}

// A name listed again is one file, checked at its first line, as the
// updater takes it (the directory unsigned, so the edit breaks no statement).
TEST_F(DeploymentCheck, ANameListedAgainIsCheckedOnceAtItsFirstLine) {
    upload();
    // The statement and signature are removed so the appended lines break no signature; each
    // duplicate claims sizes of 1.
    fs::remove(www() / "update.release");
    fs::remove(www() / "update.dat.sig");
    writeFileBytes(www() / "update.dat", readFileBytes(www() / "update.dat") + "a.dat,1,1,1\nmaps/c.dat,1,1,1\n");
    serve();

    // The comparison is off because the served update.dat now differs from the one in local/.
    const CheckRun run = check(0, false);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Still 4 of 4 with no problem: the duplicate lines are not counted or checked again.
    EXPECT_EQ(run.out.find("quorvel-pack check " + server_->httpUrl() + ": 4 of 4 files and "), 0u) << run.out;
}

// Mirrors: each checked in turn, then whether they serve one release. A
// copy left at the previous release is a problem naming both releases.
TEST_F(DeploymentCheck, MirrorsAreEachCheckedAndComparedByRelease) {
    upload();
    // The lagging mirror is a copy of the first release served by a second nginx.
    const fs::path lagging = served_.path() / "lagging";
    copyTree(www(), lagging);
    makeReadable(lagging);
    NginxOptions second;
    second.root = lagging;
    NginxServer behind(second);
    serve();

    const CheckRun same = check(0, false, {behind.httpUrl()});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("quorvel-pack check " + behind.httpUrl() + ": 4 of 4 files"), std::string::npos)
        << same.out;
    EXPECT_NE(same.out.find("quorvel-pack check: 2 mirrors: the same release (update.dat "), std::string::npos)
        << same.out;

    // The second release goes to www only, so the lagging mirror keeps release 1.
    writeFileBytes(release() / "a.dat", "first file, changed\n");
    pack();
    upload();
    const CheckRun differ = check(0, false, {behind.httpUrl()});
    EXPECT_EQ(differ.status, 1) << differ.out;
    // The problem row names the lagging mirror as its subject and the first URL as the one it
    // differs from.
    EXPECT_TRUE(hasRow(differ.out, "problem", behind.httpUrl(), "serves another release than " + server_->httpUrl()))
        << differ.out;
    EXPECT_TRUE(hasRow(differ.out, "problem", behind.httpUrl(), "release 1 against release 2")) << differ.out;
    EXPECT_NE(differ.out.find("quorvel-pack check: 2 mirrors: not all the same release: 1 problem"),
              std::string::npos)
        << differ.out;
}

// name becomes the test's name. spoil alters the uploaded tree, the nginx options, or both, before
// serving. status is the exit expected. Each row is severity, subject and a fragment of the
// reason.
struct FaultCase {
    const char* name;
    std::function<void(DeploymentCheck& upload, NginxOptions& options)> spoil;
    bool compare;  // with UPDATE_DIR
    int status;
    std::vector<std::vector<std::string>> rows;  // severity, subject, fragment of why
};

// gtest prints a parameter with this when a case fails, so it shows the case's name instead of the
// bytes of a struct holding a std::function.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

// Each case gets a fresh fixture, and with it a newly packed first release.
class DeploymentFault : public DeploymentCheck, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeploymentFault, IsReportedInItsRow) {
    const FaultCase& fault = GetParam();
    NginxOptions options;
    upload();
    fault.spoil(*this, options);
    serve(options);

    const CheckRun run = check(0, fault.compare);

    EXPECT_EQ(run.status, fault.status) << run.out << run.err;
    for (const std::vector<std::string>& row : fault.rows) {
        EXPECT_TRUE(hasRow(run.out, row[0], row[1], row[2]))
            << row[0] << " " << row[1] << " " << row[2] << " in\n"
            << run.out;
    }
}

std::string fileOf(const fs::path& file) { return readFileBytes(file); }

// update.dat with text appended.
void appendToManifest(DeploymentCheck& t, const std::string& text) {
    // The text is appended after the existing lines, so the new entries follow every listed file.
    writeFileBytes(t.www() / "update.dat", fileOf(t.www() / "update.dat") + text);
}

// update.dat unsigned (its statement and signature removed, so the edit
// breaks none), the line of name edited field by field.
void editListing(DeploymentCheck& t, const std::string& name, const std::function<void(ManifestFields&)>& edit) {
    fs::remove(t.www() / "update.release");
    fs::remove(t.www() / "update.dat.sig");
    std::istringstream lines(fileOf(t.www() / "update.dat"));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        // A line is matched by the name followed by a comma, so "a.dat" does not pick "a.dat.old".
        if (line.rfind(name + ",", 0) == 0) {
            ManifestFields fields = splitFields(line);
            edit(fields);
            line.clear();
            // The fields are rejoined with commas in order. Every line is written back ending in
            // "\n", edited or not.
            for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
        }
        text += line + "\n";
    }
    writeFileBytes(t.www() / "update.dat", text);
}

// Fields 6 and 7 stating sizes in full: the packed size as listed, the
// unpacked one this much more than the file's.
void listSizesInFull(ManifestFields& fields, std::uint64_t more) {
    // trueSizesOf reads the sizes the line now gives; the fatal assert returns only from this
    // helper.
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    ASSERT_TRUE(sizes.has_value());
    fields.resize(5);  // past its SHA-256 (or an empty fifth field)
    fields.push_back(std::to_string(sizes->packed));
    // For big.pak with more of 4 GiB: 307200 plus 4294967296 is 4295274496. Its low 32 bits are
    // still 307200, so fields 2 and 3 agree and only the full size is wrong.
    fields.push_back(std::to_string(sizes->unpacked + more));
}

// big.pak, 300 KiB; the same file 4 GiB longer keeps the low 32 bits.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
// The full size that the expected messages quote for big.pak.
const std::string kBigPakInFull = std::to_string(k4GiB + 300 * 1024);

const FaultCase kFaults[] = {
    // The updater's own caps and limits, each named.
    {"ManifestPastTheUpdatersCap",
     [](DeploymentCheck& t, NginxOptions&) {
         const std::uintmax_t size = fs::file_size(t.www() / "update.dat");
         // The padding of newlines brings the file to exactly one byte past kMaxManifestSize.
         appendToManifest(t, std::string(kMaxManifestSize + 1 - size, '\n'));
     },
     false, 1,
     {{"problem", "update.dat",
       "longer than 67108864 bytes, the most an updater fetches of it: every updater cuts it off there and "
       "updates nothing"}}},
    {"ManifestPastTheEntryLimit",
     [](DeploymentCheck& t, NginxOptions&) {
         std::string lines;
         // These kMaxManifestEntries lines plus the four files already listed put the count past
         // the limit.
         for (std::size_t i = 0; i < kMaxManifestEntries; ++i) lines += "x.dat,1,1,1\n";
         appendToManifest(t, lines);
     },
     false, 1,
     {{"problem", "update.dat",
       "lists more than 1000000 entries (lines that are not empty), the most an updater takes: every updater "
       "logs \"update.dat refused: more than 1000000 entries\" and updates nothing"}}},
    // Counted as the updater counts them: lines that are no entry count too.
    {"ManifestPastTheEntryLimitInLinesThatAreNoEntries",
     [](DeploymentCheck& t, NginxOptions&) {
         std::string lines;
         // "x" is no entry, but each such line is not empty, so it counts toward the same limit.
         for (std::size_t i = 0; i < kMaxManifestEntries; ++i) lines += "x\n";
         appendToManifest(t, lines);
     },
     false, 1, {{"problem", "update.dat", "lists more than 1000000 entries (lines that are not empty)"}}},
    // The file held to the size listed in full, and every index with it.
    {"SizesInFullOf4GibMore",
     [](DeploymentCheck& t, NginxOptions&) {
         // The delta is packed first so update.delta lists big.pak and can disagree with the
         // edited line too.
         packWithADelta(t);
         // The index of the edited line is used by the problem messages below.
         editListing(t, "big.pak", [](ManifestFields& f) { listSizesInFull(f, k4GiB); });
     },
     false, 1,
     {{"problem", "big.pak", "unpacks to 307200 bytes, update.dat lists " + kBigPakInFull},
      {"problem", "big.pak",
       "update.idx gives it 307200 bytes, update.dat lists " + kBigPakInFull + ": the updater fetches it whole"},
      {"problem", "big.pak",
       "update.delta gives it 307200 bytes, update.dat lists " + kBigPakInFull +
           ": the updater uses none of its deltas"}}},
    // A packed size listed short: update.idx's segments end past it.
    {"ChunkSegmentsPastTheListedPackedSize",
     [](DeploymentCheck& t, NginxOptions&) {
         // Field 2 is the packed size: listing it 100 bytes short leaves the chunk segments and
         // the served file longer than listed.
         editListing(t, "big.pak", [](ManifestFields& f) { f[1] = std::to_string(std::stoul(f[1]) - 100); });
     },
     false, 1,
     {{"problem", "big.pak", "update.idx lists segments past the "},
      {"problem", "big.pak", "longer than the "}}},
    {"SizesInFullThatDisagreeWithTheLowBits",
     [](DeploymentCheck& t, NginxOptions&) {
         // One more byte makes the low 32 bits 307201, disagreeing with field 3's 307200. This is
         // reported against the line itself.
         editListing(t, "big.pak", [](ManifestFields& f) { listSizesInFull(f, 1); });
     },
     false, 1, {{"problem", "update.dat line 2", "other than fields 2 and 3 in their low 32 bits"}}},
    // An index must give the size as update.dat spells it, not only its value.
    {"UnpackedSizeSpelledOtherwise",
     [](DeploymentCheck& t, NginxOptions&) { editListing(t, "big.pak", [](ManifestFields& f) { f[2] = "0" + f[2]; }); },
     false, 1,
     {{"warning", "big.pak", "its unpacked size written as \"0307200\" (update.dat line 2), not 307200"},
      {"problem", "big.pak", "update.idx gives it 307200 bytes, update.dat spells that size otherwise"}}},
    {"ChunkIndexPastItsCap",
     [](DeploymentCheck& t, NginxOptions&) {
         const std::uintmax_t size = fs::file_size(t.www() / "update.idx");
         // The same padding as for update.dat: exactly one byte past maxIndexBytes.
         writeFileBytes(t.www() / "update.idx",
                        fileOf(t.www() / "update.idx") + std::string(ChunkIndexLimits{}.maxIndexBytes + 1 - size, '\n'));
     },
     false, 1,
     {{"problem", "update.idx",
       "longer than 33554432 bytes, the most an updater fetches of it: updaters cut it off there and fetch "
       "every file whole"}}},
    {"ManifestLinesAnUpdaterSkipsOrRefuses",
     [](DeploymentCheck& t, NginxOptions&) {
         appendToManifest(t, std::string(ManifestReader::kMaxLineLength + 1, 'l') + "\nsound/COM0.wav,10,10,1\n" +
                                 "QUORVE~1/state,10,10,1\n");
     },
     false, 1,
     {{"problem", "update.dat line 5", "longer than 65536 bytes, the longest line an updater reads: it skips it"},
      {"problem", "sound/COM0.wav", "a name the updater refuses (update.dat line 6): COM0 is a device name"},
      {"problem", "QUORVE~1/state", "short (8.3) name of the folder .quorvel"}}},

    {"MissingFile", [](DeploymentCheck& t, NginxOptions&) { fs::remove(t.www() / "maps/b.dat"); },
     true, 1, {{"problem", "maps/b.dat", "HTTP 404"}}},
    {"TruncatedFile",
     [](DeploymentCheck& t, NginxOptions&) {
         const std::string bytes = fileOf(t.www() / "maps/c.dat");
         // Half of the packed bytes: the inflate runs out before the stream's end.
         writeFileBytes(t.www() / "maps/c.dat", bytes.substr(0, bytes.size() / 2));
     },
     true, 1, {{"problem", "maps/c.dat", "the zlib stream ends early"}}},
    {"AnsweredWithTheWrongLength",
     [](DeploymentCheck& t, NginxOptions& options) {
         // nginx serves maps/c.dat's bytes at /a.dat, a body of another length than a.dat's
         // listing.
         options.extraLocations = {"location = /a.dat { alias " + (t.www() / "maps/c.dat").string() +
                                   "; }"};
     },
     true, 1, {{"problem", "a.dat", "longer than the"}}},
    {"StaleManifestBesideANewStatement",
     [](DeploymentCheck& t, NginxOptions&) {
         // The next release uploaded but for update.dat.
         const std::string previous = fileOf(t.www() / "update.dat");
         writeFileBytes(t.release() / "a.dat", "first file, changed\n");
         t.pack();
         t.upload();
         // The rest of the next release stays uploaded, so update.release no longer covers the
         // update.dat put back, which also differs from the one in local/.
         writeFileBytes(t.www() / "update.dat", previous);
     },
     true, 1,
     {{"problem", "update.release", "does not cover the update.dat served beside it"},
      {"problem", "update.dat", "differs from the one in UPDATE_DIR"}}},
    {"PackedFileInAContentCoding",
     [](DeploymentCheck& t, NginxOptions& options) {
         writeFileBytes(t.www() / "a.dat.gz", "a gzip file beside a.dat\n");
         // With gzip_static always, nginx sends a.dat.gz for /a.dat with Content-Encoding gzip,
         // regardless of what the client accepts.
         options.extraLocations = {"location = /a.dat { gzip_static always; }"};
     },
     true, 1, {{"problem", "a.dat", "served with Content-Encoding gzip: the updater refuses it"}}},
    {"ChunkSegmentsOfOtherBytes",
     [](DeploymentCheck& t, NginxOptions&) {
         // The first two chunks' names swapped: each segment still inflates,
         // to the other's bytes.
         std::istringstream lines(fileOf(t.www() / "update.idx"));
         std::vector<std::string> kept;
         std::vector<std::size_t> chunkLines;
         for (std::string line; std::getline(lines, line);) {
             if (line.rfind("chunk ", 0) == 0) {
                 // The positions of the chunk lines are recorded by index into kept, so they can
                 // be edited after every line is collected.
                 chunkLines.push_back(kept.size());
             }
             kept.push_back(line);
         }
         ASSERT_GE(chunkLines.size(), 2u);
         std::string& first = kept[chunkLines[0]];
         std::string& second = kept[chunkLines[1]];
         // Names start at column 6, after "chunk ", and end at the first line's next space. The
         // same span is exchanged in the second line.
         const std::size_t nameEnd = first.find(' ', 6);
         const std::string firstName = first.substr(6, nameEnd - 6);
         first.replace(6, nameEnd - 6, second.substr(6, nameEnd - 6));
         second.replace(6, nameEnd - 6, firstName);
         std::string text;
         for (const std::string& line : kept) {
             text += line + "\n";
         }
         writeFileBytes(t.www() / "update.idx", text);
     },
     false, 1, {{"problem", "big.pak chunk 0", "unpacks to other bytes than the chunk's name says"}}},
    {"DeltaOfOtherBytes",
     [](DeploymentCheck& t, NginxOptions&) {
         packWithADelta(t);
         const fs::path deltaFile = onlyDeltaFile(t);
         // The same size keeps every listed range in bounds, but the bytes are not a zstd frame.
         writeFileBytes(deltaFile, std::string(fs::file_size(deltaFile), 'x'));
     },
     true, 1, {{"problem", "big.pak delta 0", "not a zstd frame"}}},
    {"DeltaListedWithAnotherHash",
     [](DeploymentCheck& t, NginxOptions&) {
         packWithADelta(t);
         // The delta line's last field, its bytes' SHA-256, one digit off.
         std::string text = fileOf(t.www() / "update.delta");
         const std::size_t line = text.find("\ndelta ");
         ASSERT_NE(line, std::string::npos);
         // The last character before that line's newline is the end of its SHA-256.
         const std::size_t digit = text.find('\n', line + 1) - 1;
         // Turning 0 into 1 and anything else into 0 keeps a digit, so the line still parses and
         // only the hash disagrees.
         text[digit] = text[digit] == '0' ? '1' : '0';
         writeFileBytes(t.www() / "update.delta", text);
     },
     false, 1, {{"problem", "big.pak delta 0", "its bytes are not those update.delta lists (SHA-256)"}}},
    {"DeltaRangesRefused",
     [](DeploymentCheck& t, NginxOptions& options) {
         packWithADelta(t);
         // With ranges ignored, every range is answered whole with HTTP 200. That is a warning,
         // not a problem, so the exit stays 0.
         options.ignoreRange = true;
     },
     true, 0, {{"warning", "delta ranges", "was answered with the whole delta file (HTTP 200)"}}},
    {"RangesRefused", [](DeploymentCheck&, NginxOptions& options) { options.ignoreRange = true; },
     true, 0, {{"warning", "ranges", "was answered with the whole file (HTTP 200)"}}},
    {"ManifestCachedForADay",
     [](DeploymentCheck&, NginxOptions& options) {
         // The same max-age of one day that the cache rules turn into "for 24 h".
         options.extraLocations = {
             "location = /update.dat { add_header Cache-Control \"max-age=86400\"; }"};
     },
     true, 0,
     {{"warning", "update.dat", "caches may keep it for 24 h (Cache-Control: max-age=86400)"}}},
    {"PackedFilesNotCacheable",
     [](DeploymentCheck&, NginxOptions& options) {
         // Both packed files under /maps/ get no-store. The expected row's subject is "1 more",
         // the row that covers the second file with the same reason.
         options.extraLocations = {"location /maps/ { add_header Cache-Control \"no-store\"; }"};
     },
     true, 0, {{"warning", "1 more", "no cache may keep it (Cache-Control: no-store)"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeploymentFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // Each case is named by its FaultCase name, which is why the names
                             // are single identifiers.
                             return std::string(info.param.name);
                         });

// A line that states its sizes in full, the sizes of its file: every index
// agrees, and nothing is wrong.
TEST_F(DeploymentCheck, ALineWithItsSizesInFullPasses) {
    packWithADelta(*this);
    // more of 0 lists big.pak's true sizes in full, which every index agrees with.
    editListing(*this, "big.pak", [](ManifestFields& fields) { listSizesInFull(fields, 0); });
    serve();

    // The comparison is off because the edited update.dat differs from the one in local/.
    const CheckRun run = check(0, false);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" chunks and 1 deltas checked: 0 problems, 0 warnings\n"), std::string::npos) << run.out;
}

}  // namespace
