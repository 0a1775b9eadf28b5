#pragma once
// OUT_DIR, the folder the web server serves. New packed copies wait in a
// staging folder inside it and only become visible, by rename, once all of
// them are ready; update.dat is renamed into place after them, so a run
// that fails leaves the previous update.dat and its packed files as they were.
// A signed run stages update.release and update.dat.sig beside update.dat
// and renames them into place just before update.dat (see commit). The
// chunk index update.idx and the delta index update.delta go in before
// either. Opened and locked in update_directory.cpp, committed in
// update_commit.cpp, pruned in update_prune.cpp.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/file_descriptor.h"
#include "format/delta_index.h"
#include "pack/manifest_file.h"
#include "pack/pack_job.h"

namespace pack {

class SecretKey;

// What a signed commit vouches for besides update.dat (release_statement.h).
struct ReleaseSigning {
    const SecretKey* key = nullptr;
    std::uint64_t release = 0;
    std::int64_t signedAt = 0;   // unix seconds, UTC
    std::int64_t expiresAt = 0;  // unix seconds, UTC
    // The release channel the statement names; empty: the default one.
    std::string channel;
    // The text of update.mirrors, written and covered; empty: none.
    std::string mirrorList;
    // Further files the statement covers, already in place or staged to be
    // renamed before update.release (the chunk index): name -> SHA-256 hex.
    std::map<std::string, std::string> alsoCovers;
};

class UpdateDirectory {
public:
    // Ends in '.', so no release file can have this name.
    static constexpr const char* kStagingName = ".quorvel-pack-staging.";

    explicit UpdateDirectory(std::string path);
    // Removes the staging folder with anything still in it.
    ~UpdateDirectory();
    UpdateDirectory(const UpdateDirectory&) = delete;
    UpdateDirectory& operator=(const UpdateDirectory&) = delete;

    // Creates OUT_DIR when missing, locks it against a second packer and
    // makes a fresh staging folder (one left by a run that was killed is
    // removed first). False with error set on failure.
    bool open(std::string& error);

    const std::string& path() const { return path_; }
    const std::string& stagingPath() const { return staging_; }

    // Flushes the staged copies, renames them into place, then writes,
    // flushes and renames update.dat listing files in their order.
    //
    // With signing, update.release (the signed statement covering the exact
    // update.dat bytes) and update.dat.sig (their detached signature, for
    // updaters built before the statement) are staged and flushed with it,
    // and renamed into place in that order, update.dat last: a client that
    // fetches update.dat and then its signature across the renames gets the
    // old manifest with the new signature, fails verification and installs
    // nothing, and the next run finds a matching pair. The reverse order
    // would add a second window (new manifest, old signature) and make the
    // signature rename, not the manifest's, the moment a run takes effect.
    //
    // Without signing, an update.release and update.dat.sig left by a signed
    // run are removed once the new update.dat is in place: they no longer
    // match, and until then they still belong to the previous manifest.
    //
    // With chunks, update.idx (the chunk lists of the files that have one,
    // naming ranges of their packed copies) is staged with update.dat and
    // renamed into place after the packed copies and before the statement,
    // which covers its SHA-256: a client never sees an index naming ranges
    // of packed copies that are not there yet. A run that chunks no file
    // removes an update.idx left by an earlier one once the new update.dat
    // is in place.
    //
    // With deltas (their files already written and flushed under
    // update.deltas/), update.delta goes in the same way, right after
    // update.idx, and the statement covers it too; a run with none removes
    // an update.delta left by an earlier one once update.dat is in place.
    bool commit(const std::vector<PackedFile>& files, std::string& error, const ReleaseSigning* signing = nullptr,
                const DeltaIndex* deltas = nullptr);

    // Deletes the packed copies of names the previous update.dat listed and
    // files does not, and folders that leaves empty. Nothing else is ever
    // deleted. Returns the names removed, sorted; failures go to errors.
    std::vector<std::string> prune(const PreviousManifest& previous, const std::vector<PackedFile>& files,
                                   std::vector<std::string>& errors);

private:
    // The steps of open, in order.
    bool createOutDir(std::string& error);
    bool lockOutDir(std::string& error);
    bool makeFreshStaging(std::string& error);

    // Creates path with create_directories, every folder it makes exactly
    // kServedFolderMode whatever the umask; one already there is left as
    // it is. False with the folder that could not be made and its errno.
    static bool createServedFolders(const std::string& path, std::string& failedFolder, int& why);

    // The folders of name, made or made searchable, once per run.
    bool ensureFolders(const std::string& name, std::string& error);

    // The phases of commit, in the order it runs them; each sets the
    // commit's error and returns false when it fails.
    struct Commit;
    bool flushStagedCopies(Commit& run);
    bool placePackedCopies(Commit& run);
    bool stageChunkIndex(Commit& run);
    bool stageDeltaIndex(Commit& run);
    bool stageManifestFiles(Commit& run);
    bool flushPlacedCopies(Commit& run);
    bool placeChunkIndex(Commit& run);
    bool placeDeltaIndex(Commit& run);
    bool placeManifestFiles(Commit& run);
    bool removeStaleSignature(Commit& run);
    bool removeStaleIndex(Commit& run);
    bool removeStaleDeltaIndex(Commit& run);
    bool flushOutDirNames(Commit& run);

    std::string path_;
    std::string staging_;
    UniqueFd folder_;
    UniqueFd stagingFolder_;
    bool stagingCreated_ = false;
    std::unordered_set<std::string> readyFolders_;  // relative; "" is OUT_DIR
};

}  // namespace pack
