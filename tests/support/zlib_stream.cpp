/*
 * Wraps zlib for the test helpers: compressing to a zlib stream, the CRC-32 of a byte string and
 * its signed decimal text, a reproducible byte generator, and a way to reach any chosen CRC by
 * appending four bytes. appendBytesForCrc builds its own CRC table but reads the prefix's register
 * through crcOf, so the two must compute the same CRC-32.
 */
#include "support/zlib_stream.h"

#include <stdexcept>

#include <zlib.h>

std::string zlibCompress(const std::string& bytes, int level) {
    // compressBound gives the worst case for this input size. compress2 then writes the real
    // length back into packedLength, which the resize below uses.
    uLongf packedLength = compressBound(static_cast<uLong>(bytes.size()));
    std::string packed(packedLength, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    packed.resize(packedLength);
    return packed;
}

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string signedCrcText(std::uint32_t crc) {
    // The 32-bit pattern is read as signed: 0xFFFFFFFF prints as -1, and 0x7FFFFFFF prints as
    // 2147483647.
    return std::to_string(static_cast<std::int32_t>(crc));
}

std::string pseudoRandomBytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    // Forcing the low bit keeps the xorshift state nonzero, since a zero state would stay zero. As
    // a result, seeds 2 and 3 give the same bytes.
    std::uint32_t state = seed | 1u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

std::string appendBytesForCrc(const std::string& prefix, std::uint32_t wantedCrc) {
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    // Returns the first index whose table entry has the given top byte.
    auto indexWithTopByte = [&](std::uint32_t top) {
        std::uint32_t i = 0;
        while ((table[i] >> 24) != top) {
            ++i;
        }
        return i;
    };
    // After four more bytes the register depends only on the four table
    // indices used; find them from the wanted register backwards.
    std::uint32_t indices[4];
    // zlib's crc32 inverts the register before and after processing, so the wanted register is the
    // CRC with all bits flipped.
    std::uint32_t wantedRegister = wantedCrc ^ 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) {
        indices[k] = indexWithTopByte(wantedRegister >> 24);
        // Each step computes reg' = table[i] ^ (reg >> 8), which leaves table[i]'s top byte on top
        // and so identifies i. XORing that entry out and shifting left recovers the upper 24 bits
        // of the previous register, which is enough to identify the previous index.
        wantedRegister = (wantedRegister ^ table[indices[k]]) << 8;
    }
    // Then pick the bytes that make the register hit those indices.
    std::string result = prefix;
    std::uint32_t reg = crcOf(prefix) ^ 0xFFFFFFFFu;
    for (std::uint32_t index : indices) {
        // Choosing byte = (reg ^ index) & 0xFF makes the table lookup below land on the index
        // found above. After four such steps, the prefix's register has been shifted out entirely.
        const auto byte = static_cast<unsigned char>((reg ^ index) & 0xFF);
        result.push_back(static_cast<char>(byte));
        reg = table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
    }
    return result;
}
