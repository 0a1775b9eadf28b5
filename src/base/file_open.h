#pragma once
// Opens a file by a name as the manifest and the file calls give it (bytes
// in the ANSI code page on Windows), at any length: on Windows through the
// wide calls (base/wide_path.h), so a full path past MAX_PATH opens too.

#include <cstdio>
#include <string>

// std::fopen with the same modes ("rb", "wb", "ab"); null when it fails.
std::FILE* openFile(const std::string& path, const char* mode);
