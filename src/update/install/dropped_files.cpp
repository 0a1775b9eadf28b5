#include "install/dropped_files.h"

#include <cstdio>

#include "base/number_text.h"
#include "format/entry_check.h"
#include "format/file_name_check.h"
#include "install/game_folder.h"
#include "report/dated_log.h"

namespace {

// The folders a name lies in, innermost first: "a/b/c" -> "a/b", "a".
std::vector<std::string> enclosingFolders(const std::string& name) {
    std::vector<std::string> folders;
    for (std::size_t end = name.find_last_of(kFolderSeparators);
         end != std::string::npos && end > 0; end = name.find_last_of(kFolderSeparators, end - 1)) {
        folders.push_back(name.substr(0, end));
    }
    return folders;
}

// The file still holds the bytes the updater installed: the entry check
// against the length and CRC-32 recorded for them.
bool isUnchanged(const std::string& name, const InstalledFile& file) {
    return fileMatchesListing(name, ListedValues{listedLength(file.length), file.crc, {}});
}

}  // namespace

InstallRecord::InstallRecord(InstallState& state, std::string path)
    : state_(state), path_(std::move(path)) {}

void InstallRecord::aboutToInstall(const std::vector<InstalledEntry>& files) {
    before_.clear();
    missingFolders_.clear();
    for (const InstalledEntry& file : files) {
        const auto recorded = state_.files.find(file.name);
        before_.emplace(file.name, recorded == state_.files.end()
                                       ? std::nullopt
                                       : std::optional<InstalledFile>(recorded->second));
        state_.files[file.name] = InstalledFile{file.length, file.crc};
        for (const std::string& folder : enclosingFolders(file.name)) {
            if (isFolder(folder)) {
                break;  // and so is every folder around it
            }
            missingFolders_.insert(folder);
        }
    }
    write();
}

void InstallRecord::installed(const std::vector<InstalledEntry>& files) {
    bool changed = false;
    for (const InstalledEntry& file : files) {
        before_.erase(file.name);
    }
    // Not installed: the file on disk is still what it was.
    for (const auto& [name, recorded] : before_) {
        if (recorded) {
            state_.files[name] = *recorded;
        } else {
            state_.files.erase(name);
        }
        changed = true;
    }
    for (const std::string& folder : missingFolders_) {
        if (isFolder(folder)) {
            changed = state_.folders.insert(folder).second || changed;
        }
    }
    before_.clear();
    missingFolders_.clear();
    if (changed) {
        write();
    }
}

void InstallRecord::finishPass(const ListedNames& listed, bool removeDropped) {
    if (!listed.readWhole || listed.entries == 0) {
        return;
    }
    std::map<std::string, std::string> listedByKey;
    for (const std::string& name : listed.names) {
        listedByKey.emplace(fileNameKey(name), name);
    }

    bool changed = false;
    std::map<std::string, InstalledFile> kept;
    std::vector<std::string> removed;
    for (const auto& [name, file] : state_.files) {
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
        if (std::remove(name.c_str()) != 0) {
            kept.emplace(name, file);  // held open, perhaps: tried again next pass
            continue;
        }
        appendLog("Removed file no longer listed: " + name);
        removed.push_back(name);
    }
    state_.files = std::move(kept);

    for (const std::string& name : removed) {
        removeEmptyFoldersOf(name);
    }
    for (auto folder = state_.folders.begin(); folder != state_.folders.end();) {
        if (isSafeFileName(*folder) && isFolder(*folder)) {
            ++folder;
        } else {
            folder = state_.folders.erase(folder);
            changed = true;
        }
    }
    if (changed) {
        write();
    }
}

void InstallRecord::removeEmptyFoldersOf(const std::string& name) {
    for (const std::string& folder : enclosingFolders(name)) {
        const std::string key = fileNameKey(folder);
        auto recorded = state_.folders.begin();
        while (recorded != state_.folders.end() && fileNameKey(*recorded) != key) {
            ++recorded;
        }
        // Only the folders the updater made, from the inside out.
        if (recorded == state_.folders.end() || !isSafeFileName(*recorded) ||
            !removeFolderIfEmpty(folder)) {
            return;
        }
        state_.folders.erase(recorded);
    }
}

void InstallRecord::write() {
    if (!writeInstallState(state_, path_) && !writeFailureLogged_) {
        appendLog("Unable to write " + path_);
        writeFailureLogged_ = true;
    }
}
