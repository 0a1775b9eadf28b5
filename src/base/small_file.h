#pragma once
// A small file read into memory at once, or written from memory at once
// (opened by any path length, as base/stdio_file opens it); a read is
// refused when larger than a limit so a hostile file cannot make memory grow.
//
//   file ─► readSmallFile (room reserved for its length, at most the
//       limit) ─► bytes
//   bytes ─► writeSmallFile (created or truncated, plain writes, closed
//       and checked) ─► file

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

// False when the file does not open, a read fails or it holds more than
// limit bytes. The string's capacity is kept, so a caller reading many
// files through one string allocates only for the largest.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& bytes);

// The same for the rest of an open stream.
bool readSmallStream(std::FILE* file, std::size_t limit, std::string& bytes);

// The file created (or truncated) holding exactly bytes; false with error
// set (one line) when it cannot be created or a write or the close fails
// (a full disk, say). Written to the file's writeback, not yet to disk.
bool writeSmallFile(const std::string& path, std::span<const unsigned char> bytes, std::string& error);
