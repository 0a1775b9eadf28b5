#pragma once
// Keeps the state file in step with every install of a pass:
//
//   before a batch is renamed into place ─► its files recorded, state written
//   after it ─► failed ones back to their old record, folders made recorded
//
// Recording before the rename means a kill can leave a record of bytes not
// yet installed, which only ever keeps a file (its bytes differ), never an
// installed file without a record.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/working_files.h"
#include "install/install_listener.h"
#include "install/install_state.h"

class InstallRecord final : public InstallListener {
public:
    explicit InstallRecord(InstallState& state,
                           std::string path = workingFiles::kInstallState);

    void aboutToInstall(const std::vector<InstalledEntry>& files) override;
    void installed(const std::vector<InstalledEntry>& files) override;

    // The records, for the end of the pass to change; write() saves them.
    InstallState& state() { return state_; }
    // Writes the state file; the first failure of a pass is logged.
    void write();

private:
    InstallState& state_;
    std::string path_;
    // The batch in flight: records its files had before, and folders missing.
    std::map<std::string, std::optional<InstalledFile>> before_;
    std::set<std::string> missingFolders_;
    bool writeFailureLogged_ = false;
};
