/*
 * Seeks with _fseeki64; offsets past the signed 64-bit maximum are refused before the cast.
 */
#include "base/file_seek.h"

#include <limits>

bool seekFile(FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
        return false;
    }
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}
