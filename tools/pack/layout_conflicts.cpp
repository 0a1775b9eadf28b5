// OUT_DIR and the release's names ─► each name's folders and its own path
// looked up with stat (nothing written) ─► a line for every one a commit
// could not get past.
#include "pack/layout_conflicts.h"

#include <sys/stat.h>

#include <unordered_set>

#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "pack/display_name.h"

namespace pack {

std::vector<std::string> layoutConflicts(const std::string& outDir, const std::vector<ReleaseFile>& files) {
    std::vector<std::string> conflicts;
    struct stat outInfo {};
    if (stat(outDir.c_str(), &outInfo) != 0) {
        return conflicts;  // created later, empty
    }
    if (!S_ISDIR(outInfo.st_mode)) {
        conflicts.push_back(quotedName(outDir) + " is not a folder");
        return conflicts;
    }
    std::unordered_set<std::string> checkedFolders;
    auto check = [&](const std::string& name) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string folder = name.substr(0, slash);
            if (!checkedFolders.insert(folder).second) {
                continue;
            }
            struct stat info {};
            if (stat((outDir + "/" + folder).c_str(), &info) != 0) {
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                conflicts.push_back(quotedName(outDir + "/" + folder) + " is a file, but " + quotedName(name) +
                                    " needs a folder there; remove it first");
            } else if (info.st_dev != outInfo.st_dev) {
                conflicts.push_back(quotedName(outDir + "/" + folder) +
                                    " is on another file system than OUT_DIR; packed files are moved into "
                                    "place by rename");
            }
        }
        struct stat info {};
        if (lstat((outDir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            conflicts.push_back(quotedName(outDir + "/" + name) + " is a folder, but the packed copy of " +
                                quotedName(name) + " goes there; remove it first");
        }
    };
    for (const ReleaseFile& file : files) {
        check(file.name);
    }
    check(workingFiles::kManifest);
    check(workingFiles::kManifestSignature);
    check(kReleaseStatementName);
    check(chunkIndex::kIndexName);
    check(deltaIndex::kIndexName);
    // The delta files go into this folder: a file in its place would stop
    // the commit once packed copies were replaced.
    const std::string deltaFolder = outDir + "/" + deltaIndex::kDeltaFolder;
    struct stat info {};
    if (lstat(deltaFolder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        conflicts.push_back(quotedName(deltaFolder) + " is a file, but the delta files go in a folder there; "
                                                      "remove it first");
    }
    return conflicts;
}

}  // namespace pack
