/*
 * _filelengthi64 asks the stream's descriptor; its -1 on failure passes through.
 */
#include "base/open_file_length.h"

#include <io.h>

std::int64_t openFileLength(FILE* file) {
    return _filelengthi64(_fileno(file));
}
