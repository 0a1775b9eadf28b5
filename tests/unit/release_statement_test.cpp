// The signed release statement: what the reader accepts is exactly what the
// writer makes, signed by one of the given keys; any damage or addition
// anywhere is refused whole.

#include <gtest/gtest.h>

#include <sodium.h>

#include "base/checksum.h"
#include "base/text.h"
#include "format/release_statement.h"
#include "support/temp_dir.h"

namespace {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    KeyPair() {
        // libsodium's own check: sodium_init returns a negative value only on failure, and 1 when
        // it was already set up by an earlier KeyPair, so both 0 and 1 pass.
        EXPECT_GE(sodium_init(), 0);
        // Every KeyPair gets a fresh random pair, so two instances in one test, as in the refusal
        // test, never verify each other's statements.
        crypto_sign_keypair(publicKey, secretKey);
    }
    // The reader takes public keys as this hex text, not as raw bytes.
    std::string publicHex() const { return hexText(publicKey, sizeof publicKey); }
    // The whole statement file for body.
    std::string sign(const std::string& body) const {
        unsigned char signature[crypto_sign_BYTES];
        // The detached signature covers exactly the body bytes, so changing any byte of the body
        // after this call makes the statement fail to verify.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                             secretKey);
        return makeReleaseStatement(body, std::string(reinterpret_cast<const char*>(signature), sizeof signature));
    }
};

// The digest of the exact bytes the file tests write into update.dat, so coversFile can match that
// file.
const std::string kHash = sha256Text("update.dat bytes");
// A well-formed second digest, used only to give a second covered name.
const std::string kIndexHash = sha256Text("update.idx bytes");

// Builds an unsigned body with its lines in the order the reader expects, letting a case change
// only the release value or the covers lines; the default has one covers line for update.dat.
std::string body(const std::string& release = "7", const std::string& covers = "covers update.dat " + kHash + "\n") {
    return "quorvel-release 1\nrelease " + release + "\nsigned 1700000000\nexpires 1702592000\n" + covers;
}

TEST(ReleaseStatement, WrittenThenReadBack) {
    const KeyPair keys;
    ReleaseStatement written;
    // The largest 64-bit unsigned value, so the writer and reader must carry the whole number
    // without cutting it short.
    written.release = 18446744073709551615u;
    written.signedAt = 1700000000;
    written.expiresAt = 1702592000;
    written.covers = {{"update.dat", kHash}, {"update.idx", kIndexHash}};
    const std::string text = releaseStatementBody(written);
    // The expected body lists the fields in a fixed order, with update.dat's covers line before
    // update.idx's, and a newline after every line including the last.
    ASSERT_EQ(text, "quorvel-release 1\nrelease 18446744073709551615\nsigned 1700000000\nexpires 1702592000\n"
                    "covers update.dat " + kHash + "\ncovers update.idx " + kIndexHash + "\n");

    ReleaseStatement read;
    // The empty first entry in the key list does not block acceptance: the second key verifies the
    // statement.
    ASSERT_TRUE(parseVerifiedRelease(keys.sign(text), {"", keys.publicHex()}, read));
    EXPECT_EQ(read.release, written.release);
    EXPECT_EQ(read.signedAt, written.signedAt);
    EXPECT_EQ(read.expiresAt, written.expiresAt);
    EXPECT_EQ(read.covers, written.covers);

    // The writer refuses what the reader would.
    for (auto spoil : std::initializer_list<void (*)(ReleaseStatement&)>{
             [](ReleaseStatement& s) { s.covers.clear(); },
             [](ReleaseStatement& s) { s.covers["two words"] = kHash; },
             [](ReleaseStatement& s) { s.covers["update.dat"] = "ABC"; },
             [](ReleaseStatement& s) { s.expiresAt = s.signedAt; },
             [](ReleaseStatement& s) { s.signedAt = -1; },
         }) {
        // Each spoil works on its own copy, so exactly one field is wrong each time: no covers, a
        // name with a space, a digest that is not 64 hex characters, an expiry no later than
        // signing, or a negative signing time.
        ReleaseStatement bad = written;
        spoil(bad);
        EXPECT_EQ(releaseStatementBody(bad), "");
    }
}

TEST(ReleaseStatement, RefusesAnythingDamagedOrAdded) {
    const KeyPair keys;
    const KeyPair otherKeys;
    const std::string good = keys.sign(body());
    std::string flippedSignature = good;
    // Swaps the last character before the final newline between '0' and '1': the text stays valid
    // hex, but the signature bytes change.
    flippedSignature[flippedSignature.size() - 2] = flippedSignature[flippedSignature.size() - 2] == '0' ? '1' : '0';
    std::string changedAfterSigning = good;
    // The 9 characters of "release 7" are replaced in place after signing, so the length stays the
    // same and only the signed content differs.
    changedAfterSigning.replace(changedAfterSigning.find("release 7"), 9, "release 8");

    struct Case {
        const char* label;
        std::string text;
    };
    // Every case must be refused under the single key that signed most of them, so the cause of
    // each refusal is the text and not the key.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"only a line break", "\n"},
        {"the body alone", body()},
        {"a byte changed after signing", changedAfterSigning},
        {"signature damaged", flippedSignature},
        {"signed by another key", otherKeys.sign(body())},
        {"signature in capitals", keys.sign(body()).substr(0, good.rfind(' ') + 1) +
                                      [&] {
                                          // The hex after the last space is uppercased; toupper
                                          // leaves the trailing newline as it is.
                                          std::string hex = good.substr(good.rfind(' ') + 1);
                                          // The bytes are identical to good's signature because
                                          // Ed25519 signing is deterministic, so only the letter
                                          // case of the hex differs.
                                          for (char& c : hex) c = static_cast<char>(std::toupper(c));
                                          return hex;
                                      }()},
        {"signature too short", good.substr(0, good.size() - 3) + "\n"},
        {"no line break at the end", good.substr(0, good.size() - 1)},
        {"a line after the signature", good + "covers x " + kHash + "\n"},
        {"CR LF", [&] {
             std::string crlf;
             // Every newline becomes CR LF before signing, so the signature is valid and the
             // refusal comes from the line endings alone.
             for (const char c : body()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return keys.sign(crlf);
         }()},
        {"a NUL byte", keys.sign(body("7", "covers update.dat " + kHash + "\n").insert(5, 1, '\0'))},
        {"another version", keys.sign("quorvel-release 2" + body().substr(17))},
        {"lines out of order", keys.sign("quorvel-release 1\nsigned 1700000000\nrelease 7\nexpires 1702592000\n"
                                         "covers update.dat " + kHash + "\n")},
        {"an unknown line", keys.sign(body() + "comment hello\n")},
        {"no covered file", keys.sign(body("7", ""))},
        {"a covered name twice", keys.sign(body("7", "covers a " + kHash + "\ncovers a " + kHash + "\n"))},
        {"a hash too short", keys.sign(body("7", "covers update.dat " + kHash.substr(1) + "\n"))},
        {"a hash in capitals", keys.sign(body("7", "covers update.dat " + std::string(64, 'A') + "\n"))},
        {"a name with a tab", keys.sign(body("7", "covers up\tdate " + kHash + "\n"))},
        {"two spaces", keys.sign(body("7", "covers  update.dat " + kHash + "\n"))},
        {"a leading zero", keys.sign(body("07"))},
        {"a sign", keys.sign(body("+7"))},
        {"a negative release", keys.sign(body("-7"))},
        {"release beyond 64 bits", keys.sign(body("18446744073709551616"))},
        {"release in hex", keys.sign(body("0x7"))},
        {"release empty", keys.sign(body(""))},
        {"a space after the number", keys.sign(body("7 "))},
        {"expiry before signing",
         keys.sign("quorvel-release 1\nrelease 7\nsigned 1700000000\nexpires 1699999999\ncovers update.dat " + kHash +
                   "\n")},
        {"expiry at signing",
         keys.sign("quorvel-release 1\nrelease 7\nsigned 1700000000\nexpires 1700000000\ncovers update.dat " + kHash +
                   "\n")},
        {"a time beyond 63 bits",
         keys.sign("quorvel-release 1\nrelease 7\nsigned 1\nexpires 9223372036854775808\ncovers update.dat " + kHash +
                   "\n")},
        {"over 64 KiB", keys.sign(body("7", "covers update.dat " + kHash + "\n" + [] {
                            std::string many;
                            // Adds covers lines until their text alone is over
                            // kMaxReleaseStatementSize, so the signed statement is over the cap
                            // even before its signature line is counted.
                            for (int i = 0; many.size() <= kMaxReleaseStatementSize; ++i) {
                                many += "covers f" + std::to_string(i) + " " + kHash + "\n";
                            }
                            return many;
                        }()))},
    };
    // The 99 is a sentinel: a refused statement must leave out exactly as it was, with no
    // half-parsed fields written into it.
    ReleaseStatement untouched;
    untouched.release = 99;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ReleaseStatement out = untouched;
        EXPECT_FALSE(parseVerifiedRelease(c.text, {keys.publicHex()}, out));
        EXPECT_EQ(out.release, 99u);
    }
    ReleaseStatement out;
    // Any listed key may verify the statement, and its position in the list does not matter.
    EXPECT_TRUE(parseVerifiedRelease(good, {otherKeys.publicHex(), keys.publicHex()}, out));
    // An empty key list accepts nothing, even a correctly signed statement.
    EXPECT_FALSE(parseVerifiedRelease(good, {}, out));
    // A malformed key entry next to a key that does not match still refuses the statement.
    EXPECT_FALSE(parseVerifiedRelease(good, {"not a key", otherKeys.publicHex()}, out));
}

// A later publisher covers files this build never fetches (update.delta):
// the statement still reads, and the files it knows stay covered.
TEST(ReleaseStatement, ReadsCoversOfFilesItDoesNotKnow) {
    const KeyPair keys;
    TempDir dir;
    const std::string manifest = (dir / "update.dat").string();
    // These bytes hash to kHash, so the update.dat covers line matches this file.
    writeFileBytes(manifest, "update.dat bytes");
    const std::string statementText =
        keys.sign(body("7", "covers update.dat " + kHash + "\ncovers update.delta " + sha256Text("deltas") +
                                "\ncovers update.idx " + kIndexHash + "\n"));

    ReleaseStatement statement;
    ASSERT_TRUE(parseVerifiedRelease(statementText, {keys.publicHex()}, statement));
    // The unknown name is kept next to the two known ones rather than dropped or refused.
    EXPECT_EQ(statement.covers.size(), 3u);
    EXPECT_TRUE(coversFile(statement, "update.dat", manifest));
}

TEST(ReleaseStatement, FilesAreReadWithinTheCapAndCoveredByHash) {
    const KeyPair keys;
    TempDir dir;
    const std::string manifest = (dir / "update.dat").string();
    writeFileBytes(manifest, "update.dat bytes");
    // The same default body as the other tests, signed and written where readVerifiedRelease will
    // look for it.
    writeFileBytes(dir / "update.release", keys.sign(body()));

    ReleaseStatement statement;
    ASSERT_TRUE(readVerifiedRelease((dir / "update.release").string(), {keys.publicHex()}, statement));
    EXPECT_TRUE(coversFile(statement, "update.dat", manifest));
    // The default body has a covers line for update.dat only, so no name outside the statement
    // counts as covered.
    EXPECT_FALSE(coversFile(statement, "update.idx", manifest));
    // Appending one byte changes the file's digest, so the same statement no longer covers it.
    writeFileBytes(manifest, "update.dat bytes!");
    EXPECT_FALSE(coversFile(statement, "update.dat", manifest));
    EXPECT_FALSE(coversFile(statement, "update.dat", (dir / "missing").string()));

    // Read back without a key, as the publisher reads its previous one.
    ReleaseStatement previous;
    // No key is checked here, but the text still has to parse.
    EXPECT_TRUE(readUnverifiedRelease((dir / "update.release").string(), previous));
    EXPECT_EQ(previous.release, 7u);
    // The signature field is 128 characters that are not hex, so even the unverified reader
    // refuses the statement for its form alone.
    writeFileBytes(dir / "update.release", body() + "signature " + std::string(128, 'g') + "\n");
    EXPECT_FALSE(readUnverifiedRelease((dir / "update.release").string(), previous));
    EXPECT_FALSE(readVerifiedRelease((dir / "missing").string(), {keys.publicHex()}, statement));
}

}  // namespace
