#include "base/open_file_length.h"

#include <sys/types.h>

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
