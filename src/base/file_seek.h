#pragma once
// Moves an open stream to a 64-bit offset (the C library's fseek takes a
// long, 32 bits on Windows): local chunks of a large file are read where
// they lie.

#include <cstdint>
#include <cstdio>

// False when the runtime refused the position.
bool seekFile(FILE* file, std::uint64_t offset);
