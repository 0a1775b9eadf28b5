#pragma once
// The staging folder's path ─► created if missing ─► hidden from the file
// browser. Defined in hidden_folder_posix.cpp and hidden_folder_win32.cpp.

#include <string>

// Creates a folder the file browser does not show by default (on Windows
// the hidden attribute; elsewhere the leading dot of its name does it).
// True when the folder exists afterwards.
bool createHiddenFolder(const std::string& path);
