// The key as hex, the signature file and the manifest file, each read
// whole within a cap ─► libsodium's detached Ed25519 check ─► valid or not.
#include "format/legacy_signature.h"

#include <sodium.h>

#include "base/small_file.h"

namespace {

// A signed manifest is read whole to check it; anything larger is refused
// rather than held in memory.
constexpr std::size_t kMaxSignedManifestSize = 256UL * 1024 * 1024;

}  // namespace

bool isManifestSignatureValidFor(const std::string& manifestFile, const std::string& signatureFile,
                                 const std::string& publicKeyHex) {
    if (sodium_init() < 0) {
        return false;
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    std::size_t keyLength = 0;
    if (sodium_hex2bin(publicKey, sizeof publicKey, publicKeyHex.c_str(), publicKeyHex.size(),
                       nullptr, &keyLength, nullptr) != 0 ||
        keyLength != sizeof publicKey) {
        return false;
    }
    std::string signature;
    if (!readSmallFile(signatureFile, crypto_sign_BYTES, signature) ||
        signature.size() != crypto_sign_BYTES) {
        return false;
    }
    std::string manifest;
    if (!readSmallFile(manifestFile, kMaxSignedManifestSize, manifest)) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(manifest.data()),
                                       manifest.size(), publicKey) == 0;
}
