#pragma once
// The length of what an open stream reads, asked of the C runtime that
// opened it. Going back to the name instead would convert an 8-bit name a
// second time, and on Windows std::filesystem does not convert it through the
// ANSI code page the way fopen does.

#include <cstdint>
#include <cstdio>

// The length in bytes, the stream's position left as it was; -1 when the
// runtime cannot tell.
std::int64_t openFileLength(FILE* file);
