// Install batches in, the names that verified kept; the entries a next
// mirror is asked for out. See mirror_handover.h.
#include "pass/mirror_handover.h"

void MirrorHandover::aboutToInstall(const std::vector<InstalledEntry>& files) {
    for (const InstalledEntry& file : files) {
        verified_.insert(file.name);
    }
    if (next_ != nullptr) {
        next_->aboutToInstall(files);
    }
}

void MirrorHandover::installed(const std::vector<InstalledEntry>& files) {
    if (next_ != nullptr) {
        next_->installed(files);
    }
}

std::vector<StaleEntry> MirrorHandover::neverVerified(std::vector<StaleEntry> stale) const {
    std::erase_if(stale, [this](const StaleEntry& entry) { return verified_.count(entry.name()) != 0; });
    return stale;
}
