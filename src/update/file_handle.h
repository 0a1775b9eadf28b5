#pragma once
// A runtime file handle that closes itself.

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Closes the file now and says whether everything buffered reached it.
inline bool closeFile(UniqueFile& file) {
    return !file || std::fclose(file.release()) == 0;
}
