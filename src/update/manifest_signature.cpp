/*
 * Checks a detached Ed25519 signature over a manifest file with libsodium, and tells whether this
 * build requires signed manifests. Both files are read whole through a capped reader. The key must
 * decode from hex to exactly 32 bytes and the signature file must hold exactly crypto_sign_BYTES;
 * any failure along the way yields false, never an error.
 */
#include "update/manifest_signature.h"

#include <cstdio>
#include <vector>

#include <sodium.h>

#include "update/file_handle.h"

namespace {

// A signed manifest is read whole to check it; anything larger is refused
// rather than held in memory.
constexpr long kMaxSignedManifestSize = 256L * 1024 * 1024;

// The limit is inclusive: with a limit of 64, a 64-byte file fits in one short read and is
// accepted, while a 65-byte file fails the size check. The first short read ends the loop, and
// ferror then tells a clean end of file from a read error.
bool readWholeFile(const std::string& path, long limit, std::vector<unsigned char>& bytes) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    bytes.clear();
    unsigned char chunk[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
        if (static_cast<long>(bytes.size() + count) > limit) {
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
        if (count < sizeof chunk) {
            return std::ferror(file.get()) == 0;
        }
    }
}

}  // namespace

bool manifestSignatureRequired() {
    // A build without a key returns an empty string, so a '\0' first character means signatures
    // are not required.
    return builtInPublicKey()[0] != '\0';
}

bool isManifestSignatureValid(const std::string& manifestFile, const std::string& signatureFile) {
    return isManifestSignatureValidFor(manifestFile, signatureFile, builtInPublicKey());
}

bool isManifestSignatureValidFor(const std::string& manifestFile, const std::string& signatureFile,
                                 const std::string& publicKeyHex) {
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result is a
    // failure.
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
    std::vector<unsigned char> signature;
    // Capping the read at the signature size refuses longer files; the size check refuses shorter
    // ones.
    if (!readWholeFile(signatureFile, crypto_sign_BYTES, signature) ||
        signature.size() != crypto_sign_BYTES) {
        return false;
    }
    std::vector<unsigned char> manifest;
    if (!readWholeFile(manifestFile, kMaxSignedManifestSize, manifest)) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(), manifest.data(), manifest.size(),
                                       publicKey) == 0;
}

bool isSha256Field(const std::string& field) {
    if (field.size() != 64) {
        return false;
    }
    for (const char c : field) {
        // Uppercase digits are rejected, matching the lowercase form the manifest uses.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
