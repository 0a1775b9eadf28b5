#pragma once
// What one mirror's run leaves for the next mirror:
//
//   every install batch ─► the names whose bytes verified (told before
//   their renames), passed on to the next listener unchanged
//   end of the run ─► the entries still stale whose bytes never verified:
//   fetched again from the next mirror; a verified file that could not be
//   put in place (held by a running program) is not
//
// A file whose bytes did not verify against the manifest, or that the
// mirror lacked, may be whole on another mirror of the same release.

#include <set>
#include <string>
#include <vector>

#include "install/install_listener.h"
#include "pass/stale_entry.h"

class MirrorHandover final : public InstallListener {
public:
    explicit MirrorHandover(InstallListener* next) : next_(next) {}

    void aboutToInstall(const std::vector<InstalledEntry>& files) override;
    void installed(const std::vector<InstalledEntry>& files) override;

    // Of entries still stale, those whose bytes never verified.
    std::vector<StaleEntry> neverVerified(std::vector<StaleEntry> stale) const;

private:
    InstallListener* next_;
    std::set<std::string> verified_;
};
