// CRC-32 speed on this machine: zlib's crc32 against the updater's own
// (base/checksum), over the same warm 256 KiB buffer, the piece size the
// updater reads in. Prints one line per implementation: name, GB/s, and the
// CRC as a cross-check.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/checksum.h"

namespace {

using CrcFunction = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

std::uint32_t zlibCrc(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(length)));
}

void measure(const char* name, CrcFunction crc, const std::vector<unsigned char>& buffer) {
    constexpr std::uint64_t kTotal = 8ull << 30;
    std::uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t done = 0; done < kTotal; done += buffer.size()) {
        value = crc(value, buffer.data(), buffer.size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-10s %6.2f GB/s  crc %08x\n", name, static_cast<double>(kTotal) / seconds / 1e9,
                static_cast<unsigned>(value));
}

}  // namespace

int main() {
    std::vector<unsigned char> buffer(256 * 1024);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    measure("zlib", zlibCrc, buffer);
    measure("updater", crc32Update, buffer);
    return 0;
}
