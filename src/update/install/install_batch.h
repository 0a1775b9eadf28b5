#pragma once
// Installs verified files in batches, in the one order that keeps every
// installed name old or new across a kill or a power cut:
//
//   verified new files ─► flush all to disk ─► rename each into place
//                                            ─► flush each touched folder
//
// A rename only ever names contents already on disk, so no installed file
// can be empty or partly written; a cut before the folders are flushed
// leaves some names old, never broken. (The one exception is the running
// updater's own executable on Windows, which takes two moves: see
// replaceRunningProgram.) A batch closes when it holds
// kMaxFiles files or kMaxBytes, or when its first file has waited kMaxAge,
// so a pass cut off loses little verified work. A listener is told of each
// batch before the first rename and after the last, with the identity of
// the verified bytes taken around the renames (installed_identity.h):
//
//   listener.aboutToInstall(batch) ─► flush, staged identities, rename,
//     flush, installed identities confirmed
//     ─► listener.installed(the files renamed into place)

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "install/install_listener.h"
#include "install/replace_file.h"

struct VerifiedFile {
    std::string stagedPath;  // the verified new contents
    std::string name;        // where they go
    std::uint64_t bytes = 0;
    // The staged bytes the contents were made from, as fetched: the packed
    // stream of a whole file, or a binary delta. Removed once installed;
    // may be empty (a file assembled from chunks).
    std::string fetchedPath;
    std::uint32_t crc = 0;   // of the verified contents
    // Their SHA-256, lowercase hex, when it was checked against the listed
    // one (a keyed pass); empty otherwise.
    std::string sha256;
};

struct InstallOutcome {
    std::string name;
    ReplaceResult result = ReplaceResult::Failed;
    // The fetched bytes (see VerifiedFile::fetchedPath), kept for a later
    // run to verify again because a flush failed; empty when they were
    // removed (or there were none).
    std::string keptFetchedPath;
};

class InstallBatch {
public:
    static constexpr std::size_t kMaxFiles = 256;
    static constexpr std::uint64_t kMaxBytes = 64ull * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxAge{1000};

    // listener may be null; it must outlive the batch.
    explicit InstallBatch(InstallListener* listener = nullptr) : listener_(listener) {}

    void add(VerifiedFile file);
    bool empty() const { return waiting_.empty(); }
    const std::vector<VerifiedFile>& waiting() const { return waiting_; }
    // The batch should be installed now.
    bool due(std::chrono::steady_clock::time_point now) const;
    // Installs every waiting file, telling the listener; the outcome of
    // each, in the order added. An empty batch does nothing.
    std::vector<InstallOutcome> install();

private:
    // durable: every file and folder flush succeeded; the identity of
    // each entry renamed into place set when it could be confirmed.
    std::vector<InstallOutcome> putInPlace(std::vector<InstalledEntry>& entries, bool& durable);
    // Kept (and told in outcomes) unless the renames are durable.
    void dropPackedBytes(bool durable, std::vector<InstallOutcome>& outcomes);

    InstallListener* listener_;
    std::vector<VerifiedFile> waiting_;
    std::uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point firstAdded_;
};
