#pragma once
// A small file read into memory at once (opened by any path length, as
// base/stdio_file opens it), refused when larger than a limit so a hostile
// file cannot make memory grow.

#include <cstddef>
#include <cstdio>
#include <string>

// False when the file does not open, a read fails or it holds more than
// limit bytes.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& bytes);

// The same for the rest of an open stream.
bool readSmallStream(std::FILE* file, std::size_t limit, std::string& bytes);
