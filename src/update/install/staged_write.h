#pragma once
// A small file of the updater's own (the state file, the verification
// journal) replaced whole, old or new across a kill or a power cut:
//
//   bytes ─► PATH.new ─► flushed ─► renamed over PATH ─► its folder flushed

#include <string>
#include <string_view>

// False when any step failed: PATH untouched and PATH.new removed, or,
// when only the last flush failed, PATH new but not yet sure to last.
bool writeStagedFile(const std::string& path, std::string_view bytes);
