// Staged identities ─► clock past them ─► (renames) ─► clock past the
// renames ─► installed identities confirmed against the staged ones. See
// installed_identity.h.
#include "install/installed_identity.h"

#include <algorithm>

#include "base/stdio_file.h"

namespace {

std::optional<FileIdentity> identityOfPath(const std::string& path) {
    const FileHandle file(openFile(path, "rb"));
    return identityOfOpenFile(file.get());
}

// The same bytes, moved: a rename stamps only the change time.
bool sameBytesMoved(const FileIdentity& staged, const FileIdentity& installed) {
    return staged.size == installed.size && staged.modified == installed.modified &&
           staged.volume == installed.volume && staged.fileId == installed.fileId;
}

}  // namespace

StagedIdentities takeStagedIdentities(const std::vector<std::string>& stagedPaths) {
    StagedIdentities staged;
    staged.files.reserve(stagedPaths.size());
    std::int64_t latest = 0;
    for (const std::string& path : stagedPaths) {
        std::optional<FileIdentity> identity = identityOfPath(path);
        if (identity) {
            latest = std::max({latest, identity->modified, identity->changed});
        }
        staged.files.push_back(std::move(identity));
    }
    if (latest != 0) {
        staged.settledAt = fileSystemTimeAfter(latest, kClockSettleWait);
    }
    return staged;
}

std::vector<std::optional<TakenIdentity>> confirmInstalledIdentities(const StagedIdentities& staged,
                                                                     const std::vector<std::string>& names,
                                                                     const std::vector<bool>& renamed) {
    std::vector<std::optional<TakenIdentity>> confirmed(names.size());
    if (!staged.settledAt || std::none_of(renamed.begin(), renamed.end(), [](bool moved) { return moved; })) {
        return confirmed;
    }
    // Read after every rename, then waited past: the renames' change times
    // are older than takenAt, unless the clock is coarse.
    const std::optional<std::int64_t> afterRenames = fileSystemNow();
    const std::optional<std::int64_t> takenAt =
        afterRenames ? fileSystemTimeAfter(*afterRenames, kClockSettleWait) : std::nullopt;
    if (!takenAt) {
        return confirmed;
    }
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::optional<FileIdentity>& before = staged.files[at];
        if (!renamed[at] || !before || !settledBefore(*before, *staged.settledAt)) {
            continue;
        }
        const std::optional<FileIdentity> after = identityOfPath(names[at]);
        if (after && sameBytesMoved(*before, *after) && settledBefore(*after, *takenAt)) {
            confirmed[at] = TakenIdentity{*after, *takenAt};
        }
    }
    return confirmed;
}
