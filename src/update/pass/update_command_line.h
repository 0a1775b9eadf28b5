#pragma once
// The updater's command line, read the same way by both entry points:
//
//   words (argv, or the Windows command line split at spaces and tabs)
//   ─► --verify, --channel NAME (or --channel=NAME), --max-rate RATE
//   ─► UpdateOptions
//
// Words it does not know are left alone (a launcher may pass its own); a
// channel name or rate that is missing or not valid refuses the line.

#include <string>
#include <vector>

#include "pass/update_worker.h"

UpdateOptions readUpdateCommandLine(const std::vector<std::string>& words);

// A command line split into words at spaces and tabs.
std::vector<std::string> commandLineWords(const char* line);
