/*
 * Reads a whole file in binary, in 64 KiB chunks, and fails if it cannot open, would pass limit,
 * or hits a read error.
 */
#include "base/whole_file.h"

#include <cstdio>

#include "base/file_handle.h"

bool readWholeFile(const std::string& path, std::size_t limit, std::string& bytes) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    bytes.clear();
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
        if (bytes.size() + count > limit) {
            return false;
        }
        bytes.append(chunk, count);
        // A short read means end of file or an error, and ferror tells which; a file of exactly 64
        // KiB ends on a zero-byte read.
        if (count < sizeof chunk) {
            return std::ferror(file.get()) == 0;
        }
    }
}
