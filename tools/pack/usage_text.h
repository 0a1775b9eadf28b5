#pragma once
// What quorvel-pack prints for --help and --version.

#include <string>

namespace pack {

// defaultJobs: the --jobs default the text names.
std::string usageText(unsigned defaultJobs);
std::string versionText();

}  // namespace pack
