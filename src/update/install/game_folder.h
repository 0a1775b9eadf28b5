#pragma once
// How the game folder's file system treats names, for deciding what a
// release dropped: names that reach one file compare equal (on Windows
// regardless of case, and '\' is a folder separator too).

#include <string>
#include <vector>

// The characters that separate folders in a name on this platform.
extern const char* const kFolderSeparators;

// The folders a name lies in, innermost first: "a/b/c" -> "a/b", "a".
std::vector<std::string> enclosingFolders(const std::string& name);

// Equal for two names exactly when they reach the same file.
std::string fileNameKey(const std::string& name);

// True when path is a folder itself (not a link to one).
bool isFolder(const std::string& path);

// Removes the folder if it is empty; true when it was removed.
bool removeFolderIfEmpty(const std::string& path);
