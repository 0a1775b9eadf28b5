// keygen: libsodium's new key pair ─► the secret key as hex in locked
// memory ─► a new 0600 file. --sign: the key file checked (a regular file,
// no group or other bits) ─► read and decoded into locked memory ─► its
// halves checked ─► Ed25519 signatures of update.dat and the statement.
#include "pack/secret_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sodium.h>

#include "base/file_descriptor.h"
#include "base/text.h"
#include "pack/display_name.h"

namespace pack {

namespace {

static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32 &&
                  crypto_sign_SEEDBYTES == 32 && crypto_sign_BYTES == SecretKey::kSignatureSize,
              "the key file format assumes libsodium's Ed25519 sizes");

constexpr std::size_t kTagLength = sizeof "quorvel-ed25519-secret" - 1;
constexpr std::size_t kHexLength = crypto_sign_SECRETKEYBYTES * 2;
// Tag, space, hex digits, line feed.
constexpr std::size_t kFileLength = kTagLength + 1 + kHexLength + 1;

// Guarded, locked memory for secret bytes, wiped and freed on the way out.
class SecretBuffer {
public:
    explicit SecretBuffer(std::size_t size) : size_(size), bytes_(static_cast<char*>(sodium_malloc(size))) {}
    ~SecretBuffer() { sodium_free(bytes_); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    char* get() const { return bytes_; }
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(bytes_); }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    std::size_t size_;
    char* bytes_;
};

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens the key file and checks what it is before a byte is read: a
// regular file only its owner can read and write.
bool openKeyFile(const std::string& path, const std::string& shown, UniqueFd& file, std::string& error) {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error = "cannot open the secret key file " + shown + ": " + errorText(errno);
        return false;
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) {
        error = "cannot read the secret key file " + shown + ": " + errorText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the secret key file " + shown + " is not a regular file";
        return false;
    }
    // A key others can read is no longer secret; one others can write may
    // have been swapped. Either way the publisher should look before signing.
    if ((info.st_mode & 077) != 0) {
        error = "the secret key file " + shown + " is open to group or others (mode " + octalMode(info.st_mode) +
                "); make it private with: chmod 600 " + shown;
        return false;
    }
    return true;
}

// Reads up to text.size() bytes; length says how many there were.
bool readKeyText(int fd, const SecretBuffer& text, std::size_t& length, const std::string& shown,
                 std::string& error) {
    length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(fd, text.get() + length, text.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read the secret key file " + shown + ": " + errorText(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    return true;
}

// The tag, a space, the hex digits and at most a final line feed, decoded
// into key (crypto_sign_SECRETKEYBYTES); false for anything else.
bool decodeKeyText(const SecretBuffer& text, std::size_t length, unsigned char* key) {
    const char* hexStart = text.get() + kTagLength + 1;
    const std::size_t lineLength = length > 0 && text.get()[length - 1] == '\n' ? length - 1 : length;
    std::size_t decoded = 0;
    const char* hexEnd = nullptr;
    return lineLength == kFileLength - 1 && std::memcmp(text.get(), kSecretKeyTag, kTagLength) == 0 &&
           text.get()[kTagLength] == ' ' &&
           sodium_hex2bin(key, crypto_sign_SECRETKEYBYTES, hexStart, kHexLength, nullptr, &decoded, &hexEnd) == 0 &&
           decoded == crypto_sign_SECRETKEYBYTES && hexEnd == hexStart + kHexLength;
}

// The second half of a secret key is the public key: it must be the one
// the seed makes.
bool halvesBelongTogether(const unsigned char* key) {
    SecretBuffer derived(crypto_sign_SECRETKEYBYTES);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    return derived && crypto_sign_seed_keypair(publicKey, derived.bytes(), key) == 0 &&
           sodium_memcmp(derived.bytes(), key, crypto_sign_SECRETKEYBYTES) == 0;
}

}  // namespace


SecretKey::SecretKey()
    : key_(sodium_init() < 0 ? nullptr : static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES))) {}

SecretKey::~SecretKey() {
    sodium_free(key_);
}

bool SecretKey::generate(std::string& error) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    if (key_ == nullptr || crypto_sign_keypair(publicKey, key_) != 0) {
        error = "libsodium cannot make a key pair";
        return false;
    }
    ready_ = true;
    return true;
}

bool SecretKey::load(const std::string& path, std::string& error) {
    ready_ = false;
    if (key_ == nullptr) {
        error = "libsodium cannot be initialised";
        return false;
    }
    const std::string shown = quotedName(path);
    UniqueFd file;
    if (!openKeyFile(path, shown, file, error)) {
        return false;
    }
    // One byte more than a well-formed file, to tell "longer" from "exact".
    SecretBuffer text(kFileLength + 1);
    if (!text) {
        error = "cannot allocate locked memory for the secret key";
        return false;
    }
    std::size_t length = 0;
    if (!readKeyText(file.get(), text, length, shown, error)) {
        return false;
    }
    if (!decodeKeyText(text, length, key_)) {
        sodium_memzero(key_, crypto_sign_SECRETKEYBYTES);
        error = shown + " is not a secret key file as 'quorvel-pack keygen' writes it";
        return false;
    }
    if (!halvesBelongTogether(key_)) {
        sodium_memzero(key_, crypto_sign_SECRETKEYBYTES);
        error = "the secret key file " + shown + " is damaged: its two halves do not belong together";
        return false;
    }
    ready_ = true;
    return true;
}

bool SecretKey::save(const std::string& path, std::string& error) const {
    const std::string shown = quotedName(path);
    if (!ready_) {
        error = "no key to write";
        return false;
    }
    SecretBuffer text(kFileLength + 1);  // sodium_bin2hex adds a terminating NUL
    if (!text) {
        error = "cannot allocate locked memory for the secret key";
        return false;
    }
    std::memcpy(text.get(), kSecretKeyTag, kTagLength);
    text.get()[kTagLength] = ' ';
    // Spelled by libsodium straight into locked memory: the secret half
    // must never pass through an ordinary string.
    sodium_bin2hex(text.get() + kTagLength + 1, kHexLength + 1, key_, crypto_sign_SECRETKEYBYTES);
    text.get()[kFileLength - 1] = '\n';

    UniqueFd file = createNewFile(path, 0600);
    if (!file) {
        error = errno == EEXIST ? shown + " already exists; keygen never replaces a key file"
                                : "cannot create " + shown + ": " + errorText(errno);
        return false;
    }
    // The umask can only take bits away, but a stricter one must not leave
    // the owner unable to read the key back.
    if (!finishNewFile(file, 0600, text.get(), kFileLength, FileFlush::Fsync)) {
        error = "cannot write " + shown + ": " + errorText(errno);
        ::unlink(path.c_str());
        return false;
    }
    // The name must survive a crash as well as the bytes; the key is
    // written either way, so a folder that cannot be flushed is no failure.
    static_cast<void>(flushFolderOf(path));
    return true;
}

std::string SecretKey::publicKeyHex() const {
    if (!ready_) {
        return {};
    }
    return hexText(key_ + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES);
}

bool SecretKey::sign(const std::string& bytes, std::string& signature, std::string& error) const {
    if (!ready_) {
        error = "no secret key loaded";
        return false;
    }
    unsigned char raw[crypto_sign_BYTES];
    const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
    if (crypto_sign_detached(raw, nullptr, message, bytes.size(), key_) != 0 ||
        crypto_sign_verify_detached(raw, message, bytes.size(), key_ + crypto_sign_SEEDBYTES) != 0) {
        error = "the signature of update.dat does not verify; nothing was signed";
        return false;
    }
    signature.assign(reinterpret_cast<const char*>(raw), sizeof raw);
    return true;
}

}  // namespace pack
