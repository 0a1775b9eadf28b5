#pragma once
// The built quorvel-pack, run as a child process.

#include <string>
#include <vector>

#include "pack/options.h"

struct PackOutcome {
    int exitCode = -1;  // -1: it did not exit normally
    std::string out;
    std::string err;
};

PackOutcome runPackTool(const std::vector<std::string>& args);

// The arguments (after the program name) as one line, for SCOPED_TRACE.
std::string argumentsText(const std::vector<const char*>& args);

// pack::parseOptions on "quorvel-pack" followed by args.
pack::ParseOutcome parseArguments(const std::vector<const char*>& args, unsigned defaultJobs,
                                  pack::Options& options, std::string& error);
