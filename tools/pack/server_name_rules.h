#pragma once
// Names the updater takes but common web servers refuse, or answer with
// other bytes, in their usual settings: the packer warns about them (or,
// with --strict-names, refuses them) so a publisher learns before players
// do. A pure function of the release's names.

#include <cstdio>
#include <string>
#include <vector>

#include "pack/release_scan.h"

namespace pack {

struct ServerNameWarning {
    std::string name;     // the release file's name
    std::string problem;  // what in the name: "ends in '~'"
    std::string server;   // which server setting, and what it does
};

// Every warning for the release's names (any order in; out by name, then
// rule), looking at each name and at the names beside it.
std::vector<ServerNameWarning> serverNameWarnings(const std::vector<std::string>& names);

// One line: "NAME": PROBLEM: SERVER
std::string serverNameWarningText(const ServerNameWarning& warning);

// The run's part: each warning on err with a count after them, or with
// strict each one added to refusals instead. Returns the warnings found.
std::size_t reportServerNames(const std::vector<ReleaseFile>& files, bool strict,
                              std::vector<std::string>& refusals, FILE* err);

}  // namespace pack
