#pragma once
// Names and errors as the publisher's messages show them.

#include <string>

namespace pack {

// A file name as one line of a message can show it, in double quotes:
// control bytes, '"' and '\' are escaped ("\n", "\x1b", "\\"); other bytes,
// UTF-8 included, are kept as they are.
std::string quotedName(const std::string& name);

// strerror for an errno value, without the thread-safety trap of strerror.
std::string errorText(int errorNumber);

}  // namespace pack
