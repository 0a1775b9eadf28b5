// CRC-32 through libdeflate, which picks a carry-less multiply (PCLMUL)
// loop at run time when the processor has one: several times zlib's speed.
#include "base/crc32.h"

#include <libdeflate.h>

std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return libdeflate_crc32(crc, data, length);
}
