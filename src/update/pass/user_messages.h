#pragma once
// Texts shown to the user in a message box.

#include <string>

// Shown when a file cannot be written, typically because the game holds it.
std::string cannotWriteMessage(const std::string& fileName);

inline constexpr const char* kUpdatingErrorCaption = "Updating Error";
