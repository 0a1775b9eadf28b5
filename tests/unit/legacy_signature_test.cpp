/*
 * Exercises the manifest signature check, the SHA-256 hash field format and whole-file hashing,
 * using libsodium Ed25519 key pairs made fresh on each run. Each signature case writes the
 * manifest, then writes or removes the detached signature file beside it, and calls
 * isManifestSignatureValidFor with a hex public key. Because every case rewrites both files first,
 * no case can see a signature left over from the one before. The last two tests check
 * isSha256Field and sha256File on their own, without keys.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "base/checksum.h"
#include "base/text.h"
#include "format/legacy_signature.h"
#include "format/manifest.h"
#include "support/temp_dir.h"

namespace {

// The verifier takes the public key as hex text, so publicHex turns the raw key bytes into the
// form the cases pass in.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicHex() const { return hexText(publicKey, sizeof publicKey); }
};

// sodium_init has to succeed before crypto_sign_keypair is used. EXPECT rather than ASSERT is used
// here because this helper returns a value.
KeyPair newKeyPair() {
    EXPECT_GE(sodium_init(), 0);
    KeyPair keys;
    crypto_sign_keypair(keys.publicKey, keys.secretKey);
    return keys;
}

// The raw crypto_sign_BYTES signature goes into a std::string, which is exactly the byte content
// the signature file is expected to hold.
std::string signatureOf(const std::string& bytes, const KeyPair& keys) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), keys.secretKey);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

TEST(ManifestSignature, AcceptsOnlyTheExactBytesSignedByTheKey) {
    TempDir dir;
    const KeyPair keys = newKeyPair();
    const KeyPair otherKeys = newKeyPair();
    const std::string manifest = "a.dat,10,20,-5," + std::string(64, 'a') + "\n";
    std::string changed = manifest;
    changed[0] = 'b';

    // A signature of "none" means no signature file is written. This keeps a missing file apart
    // from an empty one, which is a separate case.
    struct Case {
        const char* label;
        std::string manifest;
        std::string signature;  // "none": no signature file
        std::string publicKey;
        bool valid;
    };
    // Only the first case is valid. The rest show that a single changed manifest byte, another
    // key, a missing or empty file, a signature one byte too long, a non-hex key or a key one byte
    // short each lead to rejection.
    const std::vector<Case> cases = {
        {"signed", manifest, signatureOf(manifest, keys), keys.publicHex(), true},
        {"one byte changed", changed, signatureOf(manifest, keys), keys.publicHex(), false},
        {"another key's signature", manifest, signatureOf(manifest, otherKeys), keys.publicHex(),
         false},
        {"no signature file", manifest, "none", keys.publicHex(), false},
        {"empty signature", manifest, "", keys.publicHex(), false},
        {"signature with extra bytes", manifest, signatureOf(manifest, keys) + "x",
         keys.publicHex(), false},
        {"malformed key", manifest, signatureOf(manifest, keys), "zz" + keys.publicHex().substr(2),
         false},
        {"short key", manifest, signatureOf(manifest, keys), keys.publicHex().substr(2), false},
        {"empty key", manifest, signatureOf(manifest, keys), "", false},
    };
    for (const Case& c : cases) {
        writeFileBytes(dir / "update.dat", c.manifest);
        // The signature file is removed first so that the "no signature file" case really has
        // none, even though earlier cases wrote one.
        std::filesystem::remove(dir / "update.dat.sig");
        if (c.signature != "none") {
            writeFileBytes(dir / "update.dat.sig", c.signature);
        }
        EXPECT_EQ(isManifestSignatureValidFor((dir / "update.dat").string(),
                                              (dir / "update.dat.sig").string(), c.publicKey),
                  c.valid)
            << c.label;
    }
}

// What the key setting does is tested against a build carrying one
// (key_setting_test.cpp): this program carries whatever the build was
// configured with, so asserting it here would test the configuration.

TEST(ManifestSignature, HashFieldIsLowercaseHexOfFullLength) {
    // A hash field is valid only as exactly 64 lowercase hex digits. Uppercase digits, 63 or 65
    // characters, a non-hex character or an empty string are all rejected.
    EXPECT_TRUE(isSha256Field(std::string(64, '0')));
    EXPECT_TRUE(isSha256Field("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(isSha256Field("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(isSha256Field(std::string(63, 'a')));
    EXPECT_FALSE(isSha256Field(std::string(65, 'a')));
    EXPECT_FALSE(isSha256Field(std::string(63, 'a') + "g"));
    EXPECT_FALSE(isSha256Field(""));
}

TEST(FileSha256, HashesTheWholeFile) {
    TempDir dir;
    writeFileBytes(dir / "abc", "abc");
    writeFileBytes(dir / "empty", "");
    EXPECT_EQ(sha256File((dir / "abc").string()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256File((dir / "empty").string()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A file that cannot be opened gives an empty optional rather than a digest.
    EXPECT_FALSE(sha256File((dir / "missing").string()).has_value());
}

}  // namespace
