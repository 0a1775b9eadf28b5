#pragma once
// C streams on local files: opened by a name as the manifest and the file
// calls give it (bytes in the ANSI code page on Windows) at any length,
// owned until closed, moved to a 64-bit offset and asked their length.
//
//   name ─► openFile (on Windows the wide calls, base/wide_path.h, so a full
//       path past MAX_PATH opens too) ─► FileHandle ─► seekFile / fread /
//       openFileLength ─► closeFile (the result a written file must check)
//
// Defined per platform: stdio_file_posix.cpp, stdio_file_win32.cpp.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Owns a C stream and closes it when it goes away. A caller that must know
// whether the close succeeded (a written file) closes through closeFile.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the stream now; false when buffered bytes could not be written.
inline bool closeFile(FileHandle& file) {
    return !file || std::fclose(file.release()) == 0;
}

// std::fopen with the same modes ("rb", "wb", "ab"); null when it fails.
std::FILE* openFile(const std::string& path, const char* mode);

// Moves an open stream to a 64-bit offset (the C library's fseek takes a
// long, 32 bits on Windows), so local chunks of a large file are read where
// they lie. False when the runtime refused the position.
bool seekFile(FILE* file, std::uint64_t offset);

// The length in bytes of what an open stream reads, its position left as it
// was; -1 when the runtime cannot tell. Asked of the C runtime that opened
// it: going back to the name instead would convert an 8-bit name a second
// time, and on Windows std::filesystem does not convert it through the ANSI
// code page the way fopen does.
std::int64_t openFileLength(FILE* file);
