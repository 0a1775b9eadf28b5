// A file name in, the message the user sees out. See user_messages.h.
#include "pass/user_messages.h"

std::string cannotWriteMessage(const std::string& fileName) {
    return "Cannot open the file " + fileName +
           " for writing.  The file is in use.  Please close the game first to prevent this "
           "problem.";
}

std::string folderNotWritableMessage() {
    return "The game folder cannot be written. Run the game with the rights to update it.";
}
