#pragma once
// The publisher's Ed25519 key pair and the signature of update.dat.
//
// The secret key file is one text line:
//     quorvel-ed25519-secret <128 lowercase hex digits>\n
// the 64 bytes of libsodium's secret key (the 32-byte seed, then the 32-byte
// public key). It is created owner-only (0600) and refused for signing when
// its group or other permission bits are set, as ssh does with its keys.
// The key bytes live in guarded, locked memory and are wiped when the
// object goes away; no message ever quotes the file's contents.

#include <cstddef>
#include <string>

namespace pack {

inline constexpr const char* kSecretKeyTag = "quorvel-ed25519-secret";

class SecretKey {
public:
    static constexpr std::size_t kSignatureSize = 64;

    SecretKey();
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // A new random key pair. False with error set when libsodium fails.
    bool generate(std::string& error);

    // Reads a key file as keygen writes it; false with error set when it
    // cannot be read, is open to group or others, is not in that form, or
    // its public half does not belong to its seed (a damaged file).
    bool load(const std::string& path, std::string& error);

    // Writes the key file: created, never overwritten (O_EXCL), mode 0600,
    // flushed to disk. A half-written file is removed again.
    bool save(const std::string& path, std::string& error) const;

    // The public key as 64 lowercase hex digits.
    std::string publicKeyHex() const;

    // The detached signature (kSignatureSize raw bytes) of bytes, checked
    // against the public key before it is returned.
    bool sign(const std::string& bytes, std::string& signature, std::string& error) const;

private:
    unsigned char* key_;  // libsodium guarded allocation; nullptr if that failed
    bool ready_ = false;
};

}  // namespace pack
