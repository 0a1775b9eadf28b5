#pragma once
// A small file of the updater's own (the state file, the verification
// journal) replaced whole, old or new across a kill or a power cut:
//
//   bytes ─► PATH.new ─► flushed ─► renamed over PATH ─► its folder flushed

#include <string>
#include <string_view>

// False, PATH untouched and PATH.new removed, when any step failed.
bool writeStagedFile(const std::string& path, std::string_view bytes);
