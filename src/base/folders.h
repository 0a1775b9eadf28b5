#pragma once
// Folder parts of '/'-separated paths (manifest names, and paths on the
// publisher's machine).

#include <string>
#include <string_view>

// What comes before the last '/': "a/b/c" -> "a/b", "/c" -> "/", and ""
// for a name without a folder ("c"). Callers that open the folder use "."
// for "".
std::string parentFolder(std::string_view path);
