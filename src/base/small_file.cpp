// stream ─► its length reserved ─► 64 KiB pieces appended to bytes ─►
// refused as soon as the total passes the limit, so at most limit bytes
// (and one piece) are ever held. Bytes ─► one fwrite ─► closed, checked.
#include "base/small_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/stdio_file.h"

bool readSmallFile(const std::string& path, std::size_t limit, std::string& bytes) {
    FileHandle file(openFile(path, "rb"));
    return file && readSmallStream(file.get(), limit, bytes);
}

bool readSmallStream(std::FILE* file, std::size_t limit, std::string& bytes) {
    bytes.clear();
    // One allocation for the whole file where its length is known; a length
    // past the limit is refused by the reads below, not trusted here.
    const std::int64_t length = openFileLength(file);
    if (length > 0) {
        bytes.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), limit));
    }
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

bool writeSmallFile(const std::string& path, std::span<const unsigned char> bytes, std::string& error) {
    FileHandle file(openFile(path, "wb"));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const int writeError = errno;
    if (!closeFile(file) || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}
