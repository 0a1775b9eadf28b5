#pragma once
// Texts shown to the user: in a message box, or on the status line.

#include <string>

// Shown when a file cannot be written, typically because the game holds it.
std::string cannotWriteMessage(const std::string& fileName);

inline constexpr const char* kUpdatingErrorCaption = "Updating Error";

// The status line while the pass waits for the update server to answer.
inline constexpr const char* kConnectingStatus = "Connecting to the update server";
