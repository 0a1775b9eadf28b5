// Pieces ─► one EVP digest context of libcrypto (SHA-256) ─► the digest.
// See sha256.h.
#include "base/sha256.h"

#include <openssl/evp.h>

// failed latches: after any EVP call fails, or after finish has run, update skips its work and
// finish returns empty.
struct Sha256Stream::State {
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> context;
    bool failed = false;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    state_->context.reset(EVP_MD_CTX_new());
    // A null context or a failed init marks the stream failed at once, so update and finish never
    // use a null context.
    state_->failed = !state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const unsigned char* data, std::size_t count) {
    // Empty pieces skip the call.
    if (!state_->failed && count > 0) {
        state_->failed = EVP_DigestUpdate(state_->context.get(), data, count) != 1;
    }
}

std::optional<Sha256Digest> Sha256Stream::finish() {
    if (state_->failed) {
        return std::nullopt;
    }
    state_->failed = true;  // a context is finished once
    Sha256Digest digest{};
    unsigned int length = 0;
    // The written length must be all 32 bytes, or nothing is returned.
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}
