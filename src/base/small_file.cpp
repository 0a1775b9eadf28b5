// stream ─► 64 KiB pieces appended to bytes ─► refused as soon as the total
// passes the limit, so at most limit bytes (and one piece) are ever held.
#include "base/small_file.h"

#include "base/stdio_file.h"

bool readSmallFile(const std::string& path, std::size_t limit, std::string& bytes) {
    FileHandle file(openFile(path, "rb"));
    return file && readSmallStream(file.get(), limit, bytes);
}

bool readSmallStream(std::FILE* file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file);
        if (bytes.size() + count > limit) {
            return false;
        }
        bytes.append(chunk, count);
        if (count < sizeof chunk) {
            return std::ferror(file) == 0;
        }
    }
}
