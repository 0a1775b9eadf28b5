#include "pass/user_messages.h"

std::string cannotWriteMessage(const std::string& fileName) {
    return "Cannot open the file " + fileName +
           " for writing.  The file is in use.  Please close the game first to prevent this "
           "problem.";
}
