#pragma once
// The pre-flight of a pack run: the release's names against what OUT_DIR
// holds now, before anything is written, so a commit is never stopped half
// way by a file or folder in its path.

#include <string>
#include <vector>

#include "pack/release_scan.h"

namespace pack {

// What the present contents of OUT_DIR would stop (a file where a folder is
// needed, a folder where a packed file goes, a folder on another file
// system), found without writing anything.
std::vector<std::string> layoutConflicts(const std::string& outDir, const std::vector<ReleaseFile>& files);

}  // namespace pack
