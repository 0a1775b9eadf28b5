// The state file's installed files against a complete manifest's names:
//   still listed (in any case that is one file) ─► kept, under the listed name
//   dropped, unchanged since installed, removal on ─► removed, then the
//       empty folders the updater made ─► the record written once, if changed
#include "install/dropped_files.h"

#include <cstdio>
#include <map>
#include <vector>

#include "base/text.h"
#include "format/entry_check.h"
#include "format/file_name_check.h"
#include "install/game_folder.h"
#include "install/replace_file.h"
#include "report/dated_log.h"

namespace {

// The file still holds the bytes the updater installed: the entry check
// against the length and CRC-32 recorded for them.
bool isUnchanged(const std::string& name, const InstalledFile& file) {
    return fileMatchesListing(name, ListedValues{listedLength(file.length), file.crc, {}, file.length});
}

void removeEmptyFoldersOf(InstallState& state, const std::string& name) {
    for (const std::string& folder : enclosingFolders(name)) {
        const std::string key = fileNameKey(folder);
        auto recorded = state.folders.begin();
        while (recorded != state.folders.end() && fileNameKey(*recorded) != key) {
            ++recorded;
        }
        // Only the folders the updater made, from the inside out.
        if (recorded == state.folders.end() || !isSafeFileName(*recorded) ||
            !removeFolderIfEmpty(folder)) {
            return;
        }
        state.folders.erase(recorded);
    }
}

}  // namespace

void settleDroppedFiles(InstallRecord& record, const ListedNames& listed, bool removeDropped) {
    if (!listed.complete || listed.entries == 0) {
        return;
    }
    InstallState& state = record.state();
    std::map<std::string, std::string> listedByKey;
    for (const std::string& name : listed.names) {
        listedByKey.emplace(fileNameKey(name), name);
    }

    bool changed = false;
    std::map<std::string, InstalledFile> kept;
    std::vector<std::string> removed;
    for (const auto& [name, file] : state.files) {
        const auto listing = listedByKey.find(fileNameKey(name));
        if (listing != listedByKey.end()) {
            // Still listed, perhaps in another case where that is one file:
            // the record stays, under the name as listed now.
            const std::string& listedName = listing->second;
            if (name == listedName) {
                kept[listedName] = file;
            } else {
                kept.emplace(listedName, file);
                changed = true;
            }
            continue;
        }
        changed = true;
        // A name the updater would never install: the state file is damaged
        // or was written by someone else.
        if (!isSafeFileName(name) || !removeDropped || !isUnchanged(name, file)) {
            continue;
        }
        if (!removeInstalledFile(name)) {
            kept.emplace(name, file);  // held open, perhaps: tried again next pass
            continue;
        }
        appendLog("Removed file no longer listed: " + name);
        removed.push_back(name);
    }
    state.files = std::move(kept);

    for (const std::string& name : removed) {
        removeEmptyFoldersOf(state, name);
    }
    for (auto folder = state.folders.begin(); folder != state.folders.end();) {
        if (isSafeFileName(*folder) && isFolder(*folder)) {
            ++folder;
        } else {
            folder = state.folders.erase(folder);
            changed = true;
        }
    }
    if (changed) {
        record.write();
    }
}
