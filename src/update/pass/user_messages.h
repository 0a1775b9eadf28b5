#pragma once
// Texts shown to the user: in a message box, or on the status line.

#include <string>

// Shown when a file cannot be written, typically because the game holds it.
std::string cannotWriteMessage(const std::string& fileName);

// Shown once at the start when the game folder cannot be written at all.
std::string folderNotWritableMessage();

inline constexpr const char* kUpdatingErrorCaption = "Updating Error";

// The status line while the pass waits for the update server to answer.
inline constexpr const char* kConnectingStatus = "Connecting to the update server";

// The status line while another updater runs in the same game folder.
inline constexpr const char* kWaitingForOtherUpdaterStatus =
    "Another updater is running in this folder: waiting for it to finish";
