/*
 * POSIX names are already bytes, so fopen takes the path unchanged.
 */
#include "base/file_open.h"

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}
