// Signed update directories: quorvel-pack keygen and --sign run as child
// processes on temporary folders, and the order in which a signed commit
// puts update.dat.sig and update.dat in place.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "format/legacy_signature.h"
#include "format/release_statement.h"
#include "pack/options.h"
#include "pack/progress.h"
#include "pack/release_scan.h"
#include "pack/secret_key.h"
#include "pack/update_directory.h"
#include "pack_program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// Hex SHA-256 through libsodium, used for the fifth field of signed manifest lines and for the
// hash a release statement covers. sodium_init runs on every call; it returns 0 the first time and
// 1 once initialised, so the check holds on repeat calls.
std::string sha256Hex(const std::string& bytes) {
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two hex digits per digest byte, plus the terminating NUL that sodium_bin2hex writes.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Keeps only the permission bits, because 07777 drops the file-type bits. lstat reports a symbolic
// link's own mode, not its target's.
mode_t modeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(lstat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

// stat follows links. An unchanged inode across a repack shows the file was left in place, not
// written anew.
ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return info.st_ino;
}

// regex_match must cover the whole text. keygen's stdout is exactly 64 lowercase hex digits and a
// newline, and a key file is a single line: the tag, 128 hex digits, a newline.
const std::regex kPublicKeyLine("[0-9a-f]{64}\n");
const std::regex kKeyFile("quorvel-ed25519-secret ([0-9a-f]{128})\n");

// The 128 hex digits of a key file (seed, then public key).
std::string keyFileHex(const fs::path& file) {
    const std::string text = readFileBytes(file);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, kKeyFile)) << "not a key file: " << file;
    // Without a match there is no group to read, so an empty string comes back instead.
    return match.size() == 2 ? match[1].str() : std::string();
}

// Each test gets its own temporary folder, with the sources in release/ and the packed update
// directory in out/. sources_ mirrors every source written, so the expected manifest can be
// rebuilt from it at any point.
class PackSigning : public ::testing::Test {
protected:
    fs::path release() const { return dir_ / "release"; }
    fs::path out() const { return dir_ / "out"; }

    // A new key in dir_; returns its public key.
    std::string makeKey(const std::string& name) {
        const PackOutcome made = runPackTool({"keygen", (dir_ / name).string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        EXPECT_TRUE(std::regex_match(made.out, kPublicKeyLine)) << made.out;
        // Drops the trailing newline, leaving the 64 hex digits.
        return made.out.substr(0, 64);
    }

    void addSource(const std::string& name, const std::string& bytes) {
        writeFileBytes(release() / name, bytes);
        // Writing the same name again replaces the recorded bytes, so the expected manifest
        // follows the newest content.
        sources_[name] = bytes;
    }

    // Nested folders, an empty file, a name beyond ASCII, and a file read
    // in several chunks, so the hash spans chunk boundaries.
    void addRelease() {
        addSource("readme.txt", "Read me first.\n");
        addSource("empty.dat", "");
        addSource("data/levels/level 1.map", std::string(5000, 'x') + "end");
        addSource("data/d\xC3\xBCrer.txt", "utf-8 name");
        addSource("data/big.pak", pseudoRandomBytes(700 * 1024, 9) + std::string(100 * 1024, 'z'));
    }

    // One line per source in std::map order, which is byte order of the names. Each line holds the
    // name, the zlib-compressed size, the raw size, and the CRC as signedCrcText renders it. With
    // signedLines a fifth field, the SHA-256 hex, is added.
    std::string expectedManifest(bool signedLines) const {
        std::string text;
        for (const auto& [name, bytes] : sources_) {
            text += name + "," + std::to_string(zlibCompress(bytes).size()) + "," + std::to_string(bytes.size()) +
                    "," + signedCrcText(crcOf(bytes)) + (signedLines ? "," + sha256Hex(bytes) : "") + "\n";
        }
        return text;
    }

    PackOutcome packRelease(std::vector<std::string> options = {}) {
        options.push_back(release().string());
        options.push_back(out().string());
        return runPackTool(options);
    }

    // Checks update.dat against update.dat.sig with a public key in hex. A different key's key
    // must give false.
    bool signatureValid(const std::string& publicKey) const {
        return isManifestSignatureValidFor((out() / "update.dat").string(), (out() / "update.dat.sig").string(),
                                           publicKey);
    }

    TempDir dir_;
    std::map<std::string, std::string> sources_;
};

TEST_F(PackSigning, KeygenWritesAPrivateKeyFileAndPrintsOnlyThePublicKey) {
    // The file must come out 0600 whatever the umask lets through.
    const mode_t previousMask = umask(0);
    const PackOutcome made = runPackTool({"keygen", (dir_ / "a.key").string()});
    umask(previousMask);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    ASSERT_TRUE(std::regex_match(made.out, kPublicKeyLine)) << made.out;
    EXPECT_EQ(modeOf(dir_ / "a.key"), 0600u);
    const std::string hex = keyFileHex(dir_ / "a.key");
    ASSERT_EQ(hex.size(), 128u);
    // The second 64 hex digits of the key file are the printed public key. The first 64 are the
    // seed, which must appear in neither stdout nor stderr.
    EXPECT_EQ(hex.substr(64), made.out.substr(0, 64));
    const std::string seed = hex.substr(0, 64);
    EXPECT_EQ(made.out.find(seed), std::string::npos);
    EXPECT_EQ(made.err.find(seed), std::string::npos) << made.err;

    // A second keygen gives a different public key, so keys are not fixed.
    EXPECT_NE(makeKey("b.key"), made.out.substr(0, 64));
}

TEST_F(PackSigning, KeygenNeverReplacesAFile) {
    struct Case {
        std::string label;
        std::vector<std::string> args;  // after "keygen"
        std::function<void()> setUp;
        int exitCode;
        std::string messageFragment;
    };
    const fs::path existing = dir_ / "existing.key";
    const fs::path link = dir_ / "planted.key";
    const fs::path linkTarget = dir_ / "elsewhere";
    // The three cases that fail on the filesystem exit 1, and the three that fail in parsing exit
    // 2. The dangling link must count as an existing file, so keygen may not follow it and create
    // its target.
    const Case cases[] = {
        {"existing file", {existing.string()}, [&] { writeFileBytes(existing, "an older key\n"); }, 1,
         "already exists"},
        {"dangling symbolic link", {link.string()}, [&] { fs::create_symlink(linkTarget, link); }, 1,
         "already exists"},
        {"missing folder", {(dir_ / "no/such/folder.key").string()}, [] {}, 1, "No such file"},
        {"no file", {}, [] {}, 2, "exactly one SECRET_FILE"},
        {"two files", {(dir_ / "x").string(), (dir_ / "y").string()}, [] {}, 2, "exactly one SECRET_FILE"},
        {"an option", {"--force", (dir_ / "x").string()}, [] {}, 2, "no option '--force'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // setUp runs just before its own case. All cases share dir_, but the files they set up do
        // not clash.
        c.setUp();
        std::vector<std::string> args{"keygen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const PackOutcome result = runPackTool(args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.messageFragment), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // After every case has run: the older key is unchanged, the link target was never created, and
    // the refused two-file call wrote nothing.
    EXPECT_EQ(readFileBytes(existing), "an older key\n");
    EXPECT_FALSE(fs::exists(linkTarget));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(PackSigning, RefusesAnUnusableKeyBeforeWritingAnything) {
    makeKey("good.key");
    const std::string goodText = readFileBytes(dir_ / "good.key");
    const std::string goodHex = keyFileHex(dir_ / "good.key");
    std::string damaged = goodText;
    // The character before the final newline is the last hex digit of the public half, and it is
    // flipped between '0' and '1'. The file still parses, but its seed and public key no longer
    // belong together.
    damaged[damaged.size() - 2] = damaged[damaged.size() - 2] == '0' ? '1' : '0';  // in the public half

    struct Case {
        std::string label;
        std::string text;  // empty: no file
        mode_t mode;
        std::string messageFragment;
    };
    const Case cases[] = {
        {"readable by the group", goodText, 0640, "is open to group or others (mode 0640)"},
        {"readable by others", goodText, 0604, "is open to group or others (mode 0604)"},
        {"writable by the group", goodText, 0620, "chmod 600"},
        {"no key file", "", 0600, "cannot open the secret key file"},
        {"a public key", goodHex.substr(64) + "\n", 0600, "is not a secret key file"},
        {"CR LF", goodText.substr(0, goodText.size() - 1) + "\r\n", 0600, "is not a secret key file"},
        {"a second line", goodText + "more\n", 0600, "is not a secret key file"},
        {"halves that do not belong together", damaged, 0600, "is damaged"},
    };
    // One source, so that every refused run would otherwise have had something to write.
    addSource("a.txt", "alpha");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path key = dir_ / "case.key";
        // Removes the previous case's key, so the "no key file" case really has none.
        fs::remove(key);
        if (!c.text.empty()) {
            writeFileBytes(key, c.text);
            ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        }
        const PackOutcome result = packRelease({"--sign", key.string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.messageFragment), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
        // No error message may echo the seed.
        EXPECT_EQ(result.err.find(goodHex.substr(0, 64)), std::string::npos) << result.err;
        // A refused key leaves not even out/ behind.
        EXPECT_FALSE(fs::exists(out()));
    }

    // The same text, once private, signs.
    writeFileBytes(dir_ / "case.key", goodText);
    ASSERT_EQ(chmod((dir_ / "case.key").c_str(), 0600), 0);
    EXPECT_EQ(packRelease({"--sign", (dir_ / "case.key").string()}).exitCode, 0);
}

TEST_F(PackSigning, SignedOutputListsEveryHashAndVerifies) {
    const std::string publicKey = makeKey("publisher.key");
    const std::string otherKey = makeKey("other.key");
    addRelease();

    const PackOutcome result = packRelease({"--sign", (dir_ / "publisher.key").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest(true));
    // 64 bytes is a raw Ed25519 signature; hex would take 128. It is readable by all.
    EXPECT_EQ(fs::file_size(out() / "update.dat.sig"), 64u);
    EXPECT_EQ(modeOf(out() / "update.dat.sig"), 0644u);
    EXPECT_TRUE(signatureValid(publicKey));
    EXPECT_FALSE(signatureValid(otherKey));
    EXPECT_NE(result.err.find("signed, public key " + publicKey), std::string::npos) << result.err;
    // The signing run reports the public key but never the seed.
    EXPECT_EQ(result.err.find(keyFileHex(dir_ / "publisher.key").substr(0, 64)), std::string::npos);
    for (const auto& [name, bytes] : sources_) {
        EXPECT_TRUE(readFileBytes(out() / name) == zlibCompress(bytes)) << name;
    }
    EXPECT_FALSE(fs::exists(out() / ".quorvel-pack-staging."));
}

TEST_F(PackSigning, RepackHashesAfreshAndResigns) {
    const std::string publicKey = makeKey("publisher.key");
    const std::string sign[] = {"--sign", (dir_ / "publisher.key").string()};
    addSource("a.txt", "alpha");
    addSource("b.txt", "bravo");
    addSource("sub/c.txt", "charlie");
    // First run: compresses and signs all three files.
    ASSERT_EQ(packRelease({sign[0], sign[1]}).exitCode, 0);
    const std::string firstSignature = readFileBytes(out() / "update.dat.sig");
    // b.txt's inode is saved so the next run can show b.txt was not rewritten.
    const ino_t bInode = inodeOf(out() / "b.txt");

    // A changed file, and a hash in the previous update.dat that lies about
    // an unchanged one: neither may survive into the new manifest.
    addSource("a.txt", "ALPHA");
    const std::string bHash = sha256Hex("bravo");
    // Replaces b.txt's real hash in the old manifest with 64 zeros. The expected manifest holds
    // the real hash, so reusing the stored hash would fail the comparison below.
    writeFileBytes(out() / "update.dat",
                   std::regex_replace(readFileBytes(out() / "update.dat"), std::regex(bHash), std::string(64, '0')));

    PackOutcome result = packRelease({sign[0], sign[1], "--verbose"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // With --verbose each file gets one line: only the changed a.txt is compressed again.
    EXPECT_EQ(result.out, "compressed a.txt\nunchanged b.txt\nunchanged sub/c.txt\n");
    EXPECT_EQ(inodeOf(out() / "b.txt"), bInode);
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest(true));
    EXPECT_TRUE(signatureValid(publicKey));
    // The manifest changed, so the signature over it changes too.
    EXPECT_NE(readFileBytes(out() / "update.dat.sig"), firstSignature);

    // Unsigned again (and without deltas, which hash too): four fields, and
    // the signature that no longer matches is gone. Nothing needs
    // compressing for either switch.
    result = packRelease({"--delta-depth", "0", "--verbose"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("compressed"), std::string::npos) << result.out;
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest(false));
    EXPECT_FALSE(fs::exists(out() / "update.dat.sig"));

    // Signing again needs the hashes again, but still nothing is compressed.
    result = packRelease({sign[0], sign[1], "--verbose"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("compressed"), std::string::npos) << result.out;
    EXPECT_EQ(readFileBytes(out() / "update.dat"), expectedManifest(true));
    EXPECT_TRUE(signatureValid(publicKey));
}

// The release number and expiry a signed run signs, run after run in one
// OUT_DIR: the previous number plus one by default, a lower one refused
// before anything is written unless allowed, the same one allowed; an
// unsigned run removes the statement, so numbering starts over. Re-signing
// an unchanged release compresses nothing.
TEST_F(PackSigning, NumbersReleasesAndRefusesALowerOneUnlessAllowed) {
    const std::string publicKey = makeKey("publisher.key");
    const std::string key = (dir_ / "publisher.key").string();
    addRelease();
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::uint64_t release;      // in update.release afterwards; 0: none there
        std::int64_t validSeconds;  // expiry minus signing time
        std::string messageFragment;
    };
    // The default validity is 30 days, which the first case's message shows as 720 h (30 × 24).
    constexpr std::int64_t kDays30 = 30 * 24 * 3600;
    // Traced run by run: 1 with no statement yet, then 2 by default, then a jump to 10. Giving 10
    // again is allowed. 9 is refused and 10 stays, then 9 is taken with --allow-older-release. The
    // next default run signs 9 + 1 = 10. The unsigned run removes the statement, so the last run
    // starts over at 1.
    const Case cases[] = {
        {{"--sign", key}, 0, 1, kDays30, "release 1, expires in 720 h"},
        {{"--sign", key, "--expires", "12h"}, 0, 2, 12 * 3600, ""},
        {{"--sign", key, "--release", "10", "--expires=2d"}, 0, 10, 2 * 24 * 3600, ""},
        {{"--sign", key, "--release", "10"}, 0, 10, kDays30, ""},
        {{"--sign", key, "--release", "9"}, 1, 10, kDays30,
         "--release 9 is lower than the previous update.release's 10"},
        {{"--sign", key, "--release", "9", "--allow-older-release"}, 0, 9, kDays30, ""},
        {{"--sign", key}, 0, 10, kDays30, ""},
        {{}, 0, 0, 0, ""},
        {{"--sign", key}, 0, 1, kDays30, ""},
    };
    const std::string signedManifest = expectedManifest(true);
    bool first = true;
    for (const Case& c : cases) {
        // Pointers into c.options, which outlives every use of them in this pass.
        std::vector<const char*> arguments;
        for (const std::string& option : c.options) {
            arguments.push_back(option.c_str());
        }
        SCOPED_TRACE(argumentsText(arguments));
        const fs::path statementFile = out() / "update.release";
        // A snapshot taken before the run, so a refused run can be shown to leave the statement as
        // it was.
        const std::string statementBefore = fs::exists(statementFile) ? readFileBytes(statementFile) : "";
        std::vector<std::string> options = c.options;
        options.push_back("--verbose");
        const PackOutcome result = packRelease(options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.messageFragment), std::string::npos) << result.err;
        // Only the first run compresses. Every later run, signed or not, reuses the packed files.
        if (!first) {
            EXPECT_EQ(result.out.find("compressed"), std::string::npos) << result.out;
        }
        first = false;
        if (c.exitCode != 0) {
            EXPECT_NE(result.err.find("nothing was written"), std::string::npos) << result.err;
            EXPECT_EQ(readFileBytes(out() / "update.release"), statementBefore);
        }
        // Release 0 marks the unsigned run: neither a statement nor a signature may remain.
        if (c.release == 0) {
            EXPECT_FALSE(fs::exists(out() / "update.release"));
            EXPECT_FALSE(fs::exists(out() / "update.dat.sig"));
            continue;
        }
        ReleaseStatement statement;
        ASSERT_TRUE(readVerifiedRelease((out() / "update.release").string(), {publicKey}, statement));
        EXPECT_EQ(statement.release, c.release);
        // The expiry is exactly the requested span after signing, and the signing time is within a
        // minute of now.
        EXPECT_EQ(statement.expiresAt - statement.signedAt, c.validSeconds);
        EXPECT_LE(std::abs(statement.signedAt - static_cast<std::int64_t>(std::time(nullptr))), 60);
        EXPECT_EQ(modeOf(out() / "update.release"), 0644u);
        EXPECT_EQ(readFileBytes(out() / "update.dat"), signedManifest);
        // The statement covers exactly one file, update.dat, by the SHA-256 of its bytes.
        EXPECT_EQ(statement.covers, (std::map<std::string, std::string>{{"update.dat", sha256Hex(signedManifest)}}));
        EXPECT_TRUE(signatureValid(publicKey));
    }

    // A statement that cannot be read leaves the number unknown.
    writeFileBytes(out() / "update.release", "quorvel-release 1\nrelease 5\n");
    PackOutcome result = packRelease({"--sign", key});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot read the release number"), std::string::npos) << result.err;
    result = packRelease({"--sign", key, "--release", "6", "--allow-older-release"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ReleaseStatement statement;
    ASSERT_TRUE(readVerifiedRelease((out() / "update.release").string(), {publicKey}, statement));
    EXPECT_EQ(statement.release, 6u);
}

// When update.dat cannot be renamed into place (here a folder is in the
// way), a signed commit has already put the new statement and signature
// there, and an unsigned one has not yet removed the old.
TEST(PackSignCommit, SignaturesGoInBeforeTheManifestAndOutLastOfAll) {
    for (const bool sign : {true, false}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        TempDir dir;
        const fs::path release = dir / "release";
        const fs::path out = dir / "out";
        writeFileBytes(release / "a.txt", "alpha");
        // A file inside out/update.dat makes update.dat a folder, so the new manifest cannot be
        // renamed onto it.
        writeFileBytes(out / "update.dat" / "blocker", "a folder where update.dat goes");
        writeFileBytes(out / "update.dat.sig", "old signature");
        // Old signature and statement, to see whether the failed commit replaced them or left them
        // alone.
        writeFileBytes(out / "update.release", "old statement");

        pack::SecretKey key;
        std::string error;
        ASSERT_TRUE(key.generate(error)) << error;
        const pack::ReleaseScan scan = pack::scanRelease(release.string());
        pack::UpdateDirectory directory(out.string());
        // The directory is opened before packing, because packFiles writes into its staging path.
        // commit then moves the staged result into out/.
        ASSERT_TRUE(directory.open(error)) << error;
        pack::ProgressMeter progress(scan.files.size(), 5, false);
        pack::PackSettings settings;
        // Hashes are computed only for the signed pass, whose manifest lines need them.
        settings.hash = sign;
        const pack::PackResult packed =
            pack::packFiles(scan.files, {}, directory.path(), directory.stagingPath(), settings, progress);
        ASSERT_TRUE(packed.errors.empty());
        pack::ReleaseSigning signing;
        signing.key = &key;
        signing.release = 3;
        // Fixed times; only the release number is checked below.
        signing.signedAt = 1000;
        signing.expiresAt = 2000;

        // With sign the commit gets the signing details, otherwise null; either way the blocked
        // rename must make it fail.
        EXPECT_FALSE(directory.commit(packed.files, error, sign ? &signing : nullptr));
        EXPECT_NE(error.find("cannot move update.dat into place"), std::string::npos) << error;
        const std::string signature = readFileBytes(out / "update.dat.sig");
        const std::string statement = readFileBytes(out / "update.release");
        // Signed: a new 64-byte signature and a statement that verifies with the key and names
        // release 3. Unsigned: both old files are untouched.
        if (sign) {
            EXPECT_NE(error.find("update.release and update.dat.sig already in place"), std::string::npos) << error;
            EXPECT_EQ(signature.size(), 64u);
            ReleaseStatement read;
            EXPECT_TRUE(parseVerifiedRelease(statement, {key.publicKeyHex()}, read)) << statement;
            EXPECT_EQ(read.release, 3u);
        } else {
            EXPECT_EQ(signature, "old signature");
            EXPECT_EQ(statement, "old statement");
        }
    }
}

TEST(PackOptions, ParsesReleaseAndExpiry) {
    struct Case {
        std::vector<const char*> args;
        bool accepted;
        std::uint64_t release;  // when accepted and given
        std::int64_t expiresSeconds;
    };
    constexpr std::int64_t kDay = 24 * 3600;
    // With no --expires the expiry is 30 days. The release reaches 2^64−1, and one more is
    // refused. Bare numbers, minutes, fractions, zero, negatives and more than 3650 days are
    // refused for --expires. --release, --expires and --allow-older-release are refused without
    // --sign.
    const Case cases[] = {
        {{"--sign", "k", "r", "o"}, true, 0, 30 * kDay},
        {{"--sign", "k", "--release", "0", "r", "o"}, true, 0, 30 * kDay},
        {{"--sign", "k", "--release=18446744073709551615", "--expires", "1h", "r", "o"}, true,
         18446744073709551615u, 3600},
        {{"--sign", "k", "--expires", "3650d", "--allow-older-release", "r", "o"}, true, 0, 3650 * kDay},
        {{"--sign", "k", "--release", "18446744073709551616", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--release", "-1", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--release", "1e3", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--release"}, false, 0, 0},
        {{"--sign", "k", "--expires", "0d", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "30", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "30m", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "1.5d", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "d", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "3651d", "r", "o"}, false, 0, 0},
        {{"--sign", "k", "--expires", "-2d", "r", "o"}, false, 0, 0},
        {{"--release", "3", "r", "o"}, false, 0, 0},
        {{"--expires", "3d", "r", "o"}, false, 0, 0},
        {{"--allow-older-release", "r", "o"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(argumentsText(c.args));
        pack::Options options;
        std::string error;
        const pack::ParseOutcome outcome = parseArguments(c.args, 1, options, error);
        if (!c.accepted) {
            EXPECT_EQ(outcome, pack::ParseOutcome::UsageError);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(outcome, pack::ParseOutcome::Run) << error;
        // value_or(0) cannot tell an explicit --release 0 from none, so both cases expect 0.
        EXPECT_EQ(options.release.value_or(0), c.release);
        EXPECT_EQ(options.expiresSeconds, c.expiresSeconds);
    }
}

TEST(PackOptions, ParsesSignAndKeygen) {
    struct Case {
        std::vector<const char*> args;
        pack::ParseOutcome outcome;
        std::string keyFile;  // --sign's, or keygen's
    };
    using pack::ParseOutcome;
    // --sign takes its file as the next argument or after '=', and an empty value is refused. A
    // run needs both folder arguments. keygen takes exactly one file, '--' lets that file begin
    // with a dash, and --sign is refused after keygen.
    const Case cases[] = {
        {{"--sign", "k", "r", "o"}, ParseOutcome::Run, "k"},
        {{"--sign=k", "r", "o"}, ParseOutcome::Run, "k"},
        {{"r", "o"}, ParseOutcome::Run, ""},
        {{"--sign"}, ParseOutcome::UsageError, ""},
        {{"--sign=", "r", "o"}, ParseOutcome::UsageError, ""},
        {{"--sign", "k", "r"}, ParseOutcome::UsageError, ""},
        {{"keygen", "f"}, ParseOutcome::Keygen, "f"},
        {{"keygen", "--", "-f"}, ParseOutcome::Keygen, "-f"},
        {{"keygen", "--help"}, ParseOutcome::Help, ""},
        {{"keygen"}, ParseOutcome::UsageError, ""},
        {{"keygen", "f", "g"}, ParseOutcome::UsageError, ""},
        {{"keygen", "--sign", "k", "f"}, ParseOutcome::UsageError, ""},
        // Only in first place is it the command; a release folder may have the name.
        {{"--quiet", "keygen", "o"}, ParseOutcome::Run, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(argumentsText(c.args));
        pack::Options options;
        std::string error;
        const ParseOutcome outcome = parseArguments(c.args, 1, options, error);
        EXPECT_EQ(outcome, c.outcome);
        // Only the field the outcome fills is checked: the --sign file for a run, the target file
        // for keygen.
        if (outcome == ParseOutcome::Run) {
            EXPECT_EQ(options.secretKeyFile, c.keyFile);
        } else if (outcome == ParseOutcome::Keygen) {
            EXPECT_EQ(options.keygenFile, c.keyFile);
        } else if (outcome == ParseOutcome::UsageError) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
