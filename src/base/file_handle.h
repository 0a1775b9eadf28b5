#pragma once
// Owns a C stream and closes it when it goes away. A caller that must know
// whether the close succeeded (a written file) closes through release().

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream now; false when buffered bytes could not be written.
inline bool closeFile(FileHandle& file) {
    return !file || std::fclose(file.release()) == 0;
}
