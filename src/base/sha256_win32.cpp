// Pieces ─► one CNG hash object (bcrypt, SHA-256) of the process's one
// algorithm provider ─► the digest. See sha256.h.
#include "base/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once: opening a provider costs far more than hashing a small file.
// Kept for the process's life, as every stream may use it until the end.
BCRYPT_ALG_HANDLE sha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        return succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? opened
                                                                                                      : nullptr;
    }();
    return provider;
}

}  // namespace

struct Sha256Stream::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
    }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    // No object buffer passed: CNG allocates the hash object itself.
    state_->failed = provider == nullptr ||
                     !succeeded(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const unsigned char* data, std::size_t count) {
    // CNG takes a ULONG length: a larger piece goes in several calls.
    while (!state_->failed && count > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count, ULONG_MAX));
        state_->failed = !succeeded(BCryptHashData(state_->hash, const_cast<PUCHAR>(data), piece, 0));
        data += piece;
        count -= piece;
    }
}

std::optional<Sha256Digest> Sha256Stream::finish() {
    if (state_->failed) {
        return std::nullopt;
    }
    state_->failed = true;  // a hash object is finished once
    Sha256Digest digest{};
    if (!succeeded(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}
