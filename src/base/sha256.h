#pragma once
// SHA-256 through the platform's own code, which picks the processor's
// SHA instructions (or vector code) at run time: several times the speed
// of portable C, and a patch hashes every base, delta and rebuilt file.
//
//   bytes, piece by piece ─► Sha256Stream::update ─► finish ─► 32 bytes
//
// OpenSSL's libcrypto natively (sha256_linux.cpp), Windows' CNG (bcrypt,
// a system library) there (sha256_win32.cpp).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // Feeds the next piece; a failure is kept for finish to report.
    void update(const unsigned char* data, std::size_t count);
    // The digest of every piece fed; empty when the platform failed at any
    // step. The stream takes no more pieces afterwards.
    std::optional<Sha256Digest> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
