// prune: the previous update.dat's names ─► those this release lacks, each
// checked as a name the updater could hold ─► their packed copies in
// OUT_DIR deleted (regular files only), then the folders that leaves empty
// ─► the names removed, sorted.
#include "pack/update_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "base/folders.h"
#include "pack/display_name.h"
#include "pack/release_scan.h"

namespace pack {

std::vector<std::string> UpdateDirectory::prune(const PreviousManifest& previous,
                                                const std::vector<PackedFile>& files,
                                                std::vector<std::string>& errors) {
    std::unordered_set<std::string> current;
    for (const PackedFile& file : files) {
        current.insert(file.entry.name);
    }
    std::vector<std::string> removed;
    for (const auto& [name, entry] : previous) {
        // A hand-edited update.dat must not steer deletions outside OUT_DIR.
        if (current.count(name) != 0 || !nameProblem(name).empty()) {
            continue;
        }
        const std::string path = path_ + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (unlink(path.c_str()) != 0) {
            errors.push_back("cannot remove " + quotedName(path) + ": " + errorText(errno));
            continue;
        }
        removed.push_back(name);
        // Folders left empty go too; rmdir leaves any that are not.
        for (std::string folder = parentFolder(name); !folder.empty(); folder = parentFolder(folder)) {
            if (rmdir((path_ + "/" + folder).c_str()) != 0) {
                break;
            }
        }
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace pack
