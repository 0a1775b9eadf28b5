// The publisher key setting as a program built with one sees it: a build
// carrying a key (here the public half of a pair made from a fixed seed,
// see tests/unit/CMakeLists.txt) requires signed manifests, removes what a
// release drops by default, and its built-in key verifies exactly what the
// matching secret key signed.

#include <gtest/gtest.h>

#include <sodium.h>

#include "base/text.h"
#include "format/legacy_signature.h"
#include "settings/public_key.h"
#include "settings/remove_dropped.h"
#include "support/temp_dir.h"

namespace {

struct SeededKeys {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
};

// The pair the build's key came from: seed bytes 0, 1, ..., 31.
SeededKeys keysOfSeed(unsigned char first) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) {
        seed[i] = static_cast<unsigned char>(first + i);
    }
    SeededKeys keys;
    crypto_sign_seed_keypair(keys.publicKey, keys.secretKey, seed);
    return keys;
}

std::string signatureOf(const std::string& bytes, const SeededKeys& keys) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), keys.secretKey);
    return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

TEST(KeySetting, ABuildWithAKeyRequiresSignaturesAndRemovesDroppedFiles) {
    EXPECT_TRUE(manifestSignatureRequired());
    EXPECT_TRUE(builtInRemovesDropped());
    EXPECT_STREQ(builtInNextPublicKey(), "");
}

TEST(KeySetting, TheBuiltInKeyVerifiesWhatItsSecretKeySignedAndNothingElse) {
    ASSERT_GE(sodium_init(), 0);
    const SeededKeys builtIn = keysOfSeed(0);
    ASSERT_EQ(hexText(builtIn.publicKey, sizeof builtIn.publicKey), builtInPublicKey())
        << "the key in tests/unit/CMakeLists.txt is not the one of seed 0..31";
    const SeededKeys other = keysOfSeed(1);
    TempDir dir;
    const std::string manifest = "a.dat,10,20,-5," + std::string(64, 'a') + "\n";
    writeFileBytes(dir / "update.dat", manifest);

    const struct {
        const char* label;
        std::string signature;
        bool valid;
    } cases[] = {
        {"signed with the built-in key's secret", signatureOf(manifest, builtIn), true},
        {"signed with another secret key", signatureOf(manifest, other), false},
        {"signature of other bytes", signatureOf(manifest + "b.dat,1,1,1\n", builtIn), false},
    };
    for (const auto& c : cases) {
        writeFileBytes(dir / "update.dat.sig", c.signature);
        EXPECT_EQ(isManifestSignatureValidFor((dir / "update.dat").string(), (dir / "update.dat.sig").string(),
                                              builtInPublicKey()),
                  c.valid)
            << c.label;
    }
}

}  // namespace
