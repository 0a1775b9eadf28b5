#pragma once
// Whether a manifest name is the updater's own executable. Windows will
// not rename a file over a running image, so installing a new updater
// takes its own step (see replaceRunningProgram).

#include <string>

// True when target, a path relative to the working directory, names the
// executable of the running program: its absolute path against the
// module's own, compared as the file system compares names (ignoring
// case on Windows, exactly elsewhere).
bool isRunningProgram(const std::string& target);
