/*
 * Seeks through fseeko and off_t; offsets beyond off_t's range are refused rather than cast.
 */
#include "base/file_seek.h"

#include <sys/types.h>

#include <limits>

bool seekFile(FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}
