#pragma once
// quorvel-pack check URL [UPDATE_DIR]: an update directory as deployed,
// looked at the way a player's updater sees it (the same transfer layer,
// TLS rules and request headers), with what it found printed as a table.

#include <cstddef>
#include <cstdio>
#include <string>

namespace pack {

struct CheckSettings {
    std::string siteUrl;   // the update directory's URL ('/' added when missing)
    std::string localDir;  // the directory as packed, to compare with; empty: none
    std::size_t sample = 0;  // files to check; 0: every one
    unsigned transfers = 8;  // transfers at once
    bool progress = true;    // a progress line on err
};

// Returns the exit status: 0 nothing wrong (warnings may have been
// printed), 1 a problem found, 2 a URL or UPDATE_DIR that cannot be used.
int runDeploymentCheck(const CheckSettings& settings, FILE* out = stdout, FILE* err = stderr);

}  // namespace pack
