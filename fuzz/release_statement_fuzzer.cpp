// Arbitrary bytes as update.release, read the way the updater reads it
// (signature checked against a key) and the way the publisher reads its
// previous one (form only). What either accepts is well formed in every
// field and reads back the same once written again; nothing unsigned is
// ever verified. Inputs whose lines before the signature form a valid body
// are also signed here with the fuzzer's own key, so the verifying reader is
// fuzzed past the signature: it must accept exactly those, with the same
// fields, and refuse them under another key.

#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>

#include "format/manifest.h"
#include "format/release_statement.h"
#include "fuzz_support.h"

namespace {

struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicHex;
};

KeyPair keyFromSeed(unsigned char fill) {
    KeyPair pair;
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned char& byte : seed) {
        byte = fill;
    }
    crypto_sign_seed_keypair(pair.publicKey, pair.secretKey, seed);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, pair.publicKey, sizeof pair.publicKey);
    pair.publicHex = hex;
    return pair;
}

const KeyPair& fuzzKey() {
    static const KeyPair pair = [] {
        require(sodium_init() >= 0, "libsodium starts");
        return keyFromSeed(7);
    }();
    return pair;
}

const KeyPair& otherKey() {
    static const KeyPair pair = keyFromSeed(8);
    return pair;
}

bool sameStatement(const ReleaseStatement& a, const ReleaseStatement& b) {
    return a.release == b.release && a.signedAt == b.signedAt && a.expiresAt == b.expiresAt && a.covers == b.covers;
}

void checkAccepted(const ReleaseStatement& statement) {
    require(statement.signedAt >= 0 && statement.expiresAt > statement.signedAt, "times in order");
    require(!statement.covers.empty(), "covers at least one file");
    for (const auto& [name, hash] : statement.covers) {
        require(!name.empty(), "a covered name");
        for (const char c : name) {
            require(c > ' ' && c <= '~', "a covered name is one printable word");
        }
        require(isSha256Field(hash), "a covered hash is 64 lowercase hex digits");
    }
    // Written again (with any signature) it reads back the same.
    const std::string body = releaseStatementBody(statement);
    require(!body.empty(), "an accepted statement can be written");
    ReleaseStatement again;
    require(parseUnverifiedRelease(makeReleaseStatement(body, std::string(crypto_sign_BYTES, '\x5a')), again) &&
                sameStatement(again, statement),
            "an accepted statement reads back the same");
}

std::string signatureLine(const std::string& body) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         fuzzKey().secretKey);
    return makeReleaseStatement(body, std::string(reinterpret_cast<const char*>(signature), sizeof signature));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> keys = {fuzzKey().publicHex, ""};

    ReleaseStatement unverified;
    const bool wellFormed = parseUnverifiedRelease(text, unverified);
    if (wellFormed) {
        checkAccepted(unverified);
    }
    ReleaseStatement verified;
    const bool accepted = parseVerifiedRelease(text, keys, verified);
    require(!accepted || (wellFormed && sameStatement(verified, unverified)),
            "a verified statement is a well-formed one");

    // The input as a body: with a signature line of the right form it is a
    // statement the unverified reader accepts or not; when it does, signed
    // for real it must verify, with the same fields, and only under its key.
    const std::string shaped = makeReleaseStatement(text, std::string(crypto_sign_BYTES, '\0'));
    ReleaseStatement bodyRead;
    if (shaped.size() > kMaxReleaseStatementSize || !parseUnverifiedRelease(shaped, bodyRead)) {
        return 0;
    }
    const std::string statement = signatureLine(text);
    ReleaseStatement signedRead;
    require(parseVerifiedRelease(statement, keys, signedRead) && sameStatement(signedRead, bodyRead),
            "a well-formed body signed with the key verifies");
    require(!parseVerifiedRelease(statement, {otherKey().publicHex}, signedRead),
            "a signature by one key does not verify under another");
    return 0;
}
