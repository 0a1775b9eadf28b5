#pragma once
// The built quorvel-pack, run as a child process.

#include <string>
#include <vector>

struct PackOutcome {
    int exitCode = -1;  // -1: it did not exit normally
    std::string out;
    std::string err;
};

PackOutcome runPackTool(const std::vector<std::string>& args);
