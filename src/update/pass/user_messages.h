#pragma once
// Texts shown to the user in a message box.

#include <string>

// Shown when a file cannot be written, typically because the game holds it.
std::string cannotWriteMessage(const std::string& fileName);

// Shown once at the start when the game folder cannot be written at all.
std::string folderNotWritableMessage();

inline constexpr const char* kUpdatingErrorCaption = "Updating Error";
