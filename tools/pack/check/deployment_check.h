#pragma once
// quorvel-pack check URL... [UPDATE_DIR]: each update directory as deployed,
// looked at the way a player's updater sees it (the same transfer layer,
// TLS rules, request headers, caps and limits), with what it found printed
// as a table; with several mirrors, then whether they serve one release.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace pack {

struct CheckSettings {
    // The update directories' URLs ('/' added when missing): one, or
    // mirrors of one release.
    std::vector<std::string> siteUrls;
    std::string localDir;  // the directory as packed, to compare with; empty: none
    std::size_t sample = 0;  // files to check; 0: every one
    unsigned transfers = 8;  // transfers at once
    bool progress = true;    // a progress line on err
};

// Returns the exit status: 0 nothing wrong (warnings may have been
// printed), 1 a problem found (on any mirror, or mirrors serving other
// releases), 2 a URL or UPDATE_DIR that cannot be used.
int runDeploymentCheck(const CheckSettings& settings, FILE* out = stdout, FILE* err = stderr);

}  // namespace pack
