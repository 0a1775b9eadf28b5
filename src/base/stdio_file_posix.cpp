// The C library's own calls: fopen takes the bytes of the name as they are,
// fseeko and ftello take a 64-bit off_t.
#include "base/stdio_file.h"

#include <sys/types.h>

#include <limits>

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool seekFile(FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Seeking rather than fstat, so memory streams (fmemopen) have a length too.
std::int64_t openFileLength(FILE* file) {
    const off_t position = ::ftello(file);
    if (position < 0 || ::fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t end = ::ftello(file);
    if (::fseeko(file, position, SEEK_SET) != 0) {
        return -1;
    }
    return end;
}
