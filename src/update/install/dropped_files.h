#pragma once
// Keeps the state file in step with a pass, and removes what a release
// dropped:
//
//   before a batch is renamed into place ─► its files recorded, state written
//   after it ─► failed ones back to their old record, folders made recorded
//   end of a pass whose manifest was read whole ─► each recorded file no
//     longer listed: removed when it still has the recorded length and
//     CRC-32 (and removal is on), then its folders the updater made while
//     they are empty; its record dropped either way (kept only when the
//     removal itself failed, to try again next pass)
//
// Recording before the rename means a kill can leave a record of bytes not
// yet installed, which only ever keeps a file (its bytes differ), never an
// installed file without a record.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/install_listener.h"
#include "install/install_state.h"

// What a pass's manifest listed, as far as dropped files go.
struct ListedNames {
    // The first field of every line, entry or not.
    std::set<std::string> names;
    // Lines taken as entries.
    std::size_t entries = 0;
    // It arrived whole and every line was read.
    bool readWhole = true;
};

class InstallRecord final : public InstallListener {
public:
    explicit InstallRecord(InstallState& state,
                           std::string path = workingFiles::kInstallState);

    void aboutToInstall(const std::vector<InstalledEntry>& files) override;
    void installed(const std::vector<InstalledEntry>& files) override;

    // After the last batch: handles the records of names no longer listed
    // (removing the files only when removeDropped) and writes the state if
    // it changed. Does nothing unless the manifest was read whole and
    // listed an entry.
    void finishPass(const ListedNames& listed, bool removeDropped);

private:
    void removeEmptyFoldersOf(const std::string& name);
    void write();

    InstallState& state_;
    std::string path_;
    // The batch in flight: records its files had before, and folders missing.
    std::map<std::string, std::optional<InstalledFile>> before_;
    std::set<std::string> missingFolders_;
    bool writeFailureLogged_ = false;
};
