// The CRC every file and stream check uses: known values, and the same
// result as zlib's crc32 whatever the alignment, length and piece split.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/checksum.h"

namespace {

std::uint32_t crcOf(const std::string& text) {
    return crc32Update(0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::uint32_t zlibCrc(const unsigned char* data, std::size_t length) {
    return static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(length)));
}

}  // namespace

TEST(Crc32, KnownValues) {
    const struct {
        std::string text;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xe8b7be43u},
        {"123456789", 0xcbf43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crcOf(c.text), c.crc) << '"' << c.text << '"';
    }
}

// The fast paths work on aligned blocks of 16 and 64 bytes and more: odd
// starts, odd lengths and a split anywhere must give zlib's answer.
TEST(Crc32, MatchesZlibAcrossAlignmentsLengthsAndSplits) {
    std::vector<unsigned char> bytes(70000);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    for (std::size_t start : {0u, 1u, 7u, 15u, 63u}) {
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 4096u, 65537u}) {
            const unsigned char* data = bytes.data() + start;
            const std::uint32_t expected = zlibCrc(data, length);
            EXPECT_EQ(crc32Update(0, data, length), expected) << "start " << start << " length " << length;
            for (std::size_t split : {std::size_t{1}, length / 3, length - length / 7}) {
                if (split > length) {
                    continue;
                }
                const std::uint32_t head = crc32Update(0, data, split);
                EXPECT_EQ(crc32Update(head, data + split, length - split), expected)
                    << "start " << start << " length " << length << " split " << split;
            }
        }
    }
}
