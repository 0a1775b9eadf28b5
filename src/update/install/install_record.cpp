// Before a batch: the state file records its files (and remembers what each
// had before) ─► written. After: files not installed get their old records
// back, folders the batch made are added ─► written again when changed.
#include "install/install_record.h"

#include "install/game_folder.h"
#include "report/dated_log.h"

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

void InstallRecord::write() {
    if (!writeInstallState(state_, path_) && !writeFailureLogged_) {
        appendLog("Unable to write " + path_);
        writeFailureLogged_ = true;
    }
}
