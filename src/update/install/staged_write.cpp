// bytes ─► PATH.new written and closed ─► flushed ─► renamed over PATH ─►
// its folder flushed; any failure before the rename removes PATH.new.
#include "install/staged_write.h"

#include <cstdio>

#include "base/stdio_file.h"
#include "install/replace_file.h"

bool writeStagedFile(const std::string& path, std::string_view bytes) {
    const std::string staged = path + ".new";
    FileHandle file(std::fopen(staged.c_str(), "wb"));
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    written = closeFile(file) && written;
    if (!written || !flushFilesToDisk({staged}) ||
        moveIntoPlace(staged, path) != ReplaceResult::Replaced) {
        std::remove(staged.c_str());
        return false;
    }
    // In place, but until its folder is flushed a power cut may bring the
    // old one back: told as not written.
    return flushFoldersOf({path});
}
