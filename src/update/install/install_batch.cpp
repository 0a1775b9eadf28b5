// Verified files gathered (until enough files, bytes or age) ─► the
// listener told ─► every staged file flushed ─► their identities taken ─►
// each renamed into place (the running program by its own way) ─► the
// touched folders flushed ─► the identities confirmed under the new names
// ─► the packed bytes dropped only once all that is durable ─► the
// listener told.
#include "install/install_batch.h"

#include <cstdio>

#include "format/working_files.h"
#include "install/installed_identity.h"
#include "install/running_program.h"
#include "report/dated_log.h"

void InstallBatch::add(VerifiedFile file) {
    if (waiting_.empty()) {
        firstAdded_ = std::chrono::steady_clock::now();
    }
    bytes_ += file.bytes;
    waiting_.push_back(std::move(file));
}

bool InstallBatch::due(std::chrono::steady_clock::time_point now) const {
    return !waiting_.empty() && (waiting_.size() >= kMaxFiles || bytes_ >= kMaxBytes ||
                                 now - firstAdded_ >= kMaxAge);
}

namespace {

std::vector<InstalledEntry> entriesOf(const std::vector<VerifiedFile>& files) {
    std::vector<InstalledEntry> entries;
    entries.reserve(files.size());
    for (const VerifiedFile& file : files) {
        entries.push_back(InstalledEntry{file.name, file.bytes, file.crc, file.sha256, std::nullopt});
    }
    return entries;
}

std::vector<InstalledEntry> replacedOnes(const std::vector<InstalledEntry>& entries,
                                         const std::vector<InstallOutcome>& outcomes) {
    std::vector<InstalledEntry> replaced;
    for (std::size_t at = 0; at < outcomes.size(); ++at) {
        if (outcomes[at].result == ReplaceResult::Replaced) {
            replaced.push_back(entries[at]);
        }
    }
    return replaced;
}

}  // namespace

std::vector<InstallOutcome> InstallBatch::install() {
    if (waiting_.empty()) {
        return {};
    }
    std::vector<InstalledEntry> entries = entriesOf(waiting_);
    if (listener_ != nullptr) {
        listener_->aboutToInstall(entries);
    }
    bool durable = false;
    std::vector<InstallOutcome> outcomes = putInPlace(entries, durable);
    dropPackedBytes(durable, outcomes);
    if (listener_ != nullptr) {
        listener_->installed(replacedOnes(entries, outcomes));
    }
    return outcomes;
}

std::vector<InstallOutcome> InstallBatch::putInPlace(std::vector<InstalledEntry>& entries, bool& durable) {
    std::vector<InstallOutcome> outcomes;
    outcomes.reserve(waiting_.size());
    std::vector<std::string> staged;
    staged.reserve(waiting_.size());
    for (const VerifiedFile& file : waiting_) {
        staged.push_back(file.stagedPath);
    }

    // Nothing is renamed unless its contents are known to be on disk.
    const bool flushed = flushFilesToDisk(staged);
    // Of the bytes the checks saw: nothing has renamed them yet.
    const StagedIdentities stagedIdentities = flushed ? takeStagedIdentities(staged) : StagedIdentities{};
    std::vector<std::string> installed;
    std::vector<std::string> names;
    std::vector<bool> renamed;
    for (const VerifiedFile& file : waiting_) {
        InstallOutcome outcome{file.name, ReplaceResult::Failed, {}};
        if (flushed) {
            outcome.result =
                isRunningProgram(file.name)
                    ? replaceRunningProgram(file.stagedPath, file.name, workingFiles::kSelfAside)
                    : moveIntoPlace(file.stagedPath, file.name);
        }
        if (outcome.result == ReplaceResult::Replaced) {
            installed.push_back(file.name);
        } else {
            std::remove(file.stagedPath.c_str());
        }
        names.push_back(file.name);
        renamed.push_back(outcome.result == ReplaceResult::Replaced);
        outcomes.push_back(std::move(outcome));
    }
    const bool foldersFlushed = flushFoldersOf(installed);
    std::vector<std::optional<TakenIdentity>> identities =
        confirmInstalledIdentities(stagedIdentities, names, renamed);
    for (std::size_t at = 0; at < entries.size(); ++at) {
        entries[at].identity = std::move(identities[at]);
    }
    if (!flushed) {
        appendLog("Unable to flush the new files to disk, none installed");
    } else if (!foldersFlushed) {
        appendLog("Unable to flush the folders of the installed files to disk");
    }
    durable = flushed && foldersFlushed;
    return outcomes;
}

void InstallBatch::dropPackedBytes(bool durable, std::vector<InstallOutcome>& outcomes) {
    // The packed bytes are only dropped once the rename is durable: until
    // then a cut leaves them to verify against again, and so does a flush
    // that failed.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        const std::string& packed = waiting_[i].fetchedPath;
        if (packed.empty()) {
            continue;
        }
        if (durable) {
            std::remove(packed.c_str());
        } else {
            outcomes[i].keptFetchedPath = packed;
        }
    }
    waiting_.clear();
    bytes_ = 0;
}
