// commit: staged packed copies ─► flushed ─► renamed into OUT_DIR ─►
// update.idx and update.delta staged ─► update.release, update.dat.sig and
// update.dat staged and flushed ─► OUT_DIR flushed ─► update.idx, then
// update.delta, then the signature files, then update.dat renamed into
// place ─► files of an earlier run that no longer match removed ─► OUT_DIR's
// names flushed. See update_directory.h for why in this order.
#include "pack/update_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/folders.h"
#include "format/chunk_index.h"
#include "format/mirror_file.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "pack/chunk_lists.h"
#include "pack/display_name.h"
#include "pack/secret_key.h"

namespace pack {

namespace {

// OUT_DIR for "", else OUT_DIR/a, OUT_DIR/a/b, ... for "a/b/...".
std::vector<std::string> foldersDownTo(const std::string& outDir, const std::string& folder) {
    // An empty folder stands for OUT_DIR itself, so the result is just OUT_DIR and no other level
    // is listed.
    if (folder.empty()) {
        return {outDir};
    }
    std::vector<std::string> steps;
    // Each slash found gives one more prefix, and the final pass uses substr(0, npos), the whole
    // folder. For "a/b": slash=1 gives OUT_DIR/a, the next find returns npos and gives
    // OUT_DIR/a/b, then the loop returns.
    for (std::size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
        steps.push_back(outDir + "/" + folder.substr(0, slash));
        if (slash == std::string::npos) {
            return steps;
        }
    }
}

}  // namespace

bool UpdateDirectory::ensureFolders(const std::string& name, std::string& error) {
    const std::string folder = parentFolder(name);
    // readyFolders_ holds relative folders already prepared, so many files in one folder create
    // and chmod it only once per UpdateDirectory.
    if (readyFolders_.count(folder) != 0) {
        return true;
    }
    std::string failedFolder;
    int why = 0;
    // createServedFolders leaves folders that already exist untouched and reports the first one it
    // could not make, with its errno.
    if (!createServedFolders(folder.empty() ? path_ : path_ + "/" + folder, failedFolder, why)) {
        error = "cannot create the folder " + quotedName(failedFolder) + ": " + errorText(why);
        return false;
    }
    // Folders already there (an earlier release's, or made by hand) must be
    // searchable too; those just made are.
    for (const std::string& step : foldersDownTo(path_, folder)) {
        // Every level from OUT_DIR down is passed, not just the deepest, because an existing
        // parent that is not searchable would also hide the files below it.
        if (!addModeBits(step, kServedFolderMode)) {
            error = "cannot create the folder " + quotedName(step) + ": " + errorText(errno);
            return false;
        }
    }
    // Recorded only once every level has succeeded, so after a failure the next name in the same
    // folder tries again.
    readyFolders_.insert(folder);
    return true;
}

namespace {

// The signed statement of a commit: the release terms and the SHA-256 of
// the exact manifest bytes.
bool makeStatement(const ReleaseSigning& signing, const std::string& manifest, std::string& statement,
                   std::string& error) {
    ReleaseStatement terms;
    terms.release = signing.release;
    terms.signedAt = signing.signedAt;
    terms.expiresAt = signing.expiresAt;
    terms.channel = signing.channel;
    terms.covers = signing.alsoCovers;
    // Set after copying alsoCovers, so this hash of the exact manifest bytes replaces any entry
    // already under the manifest's name.
    terms.covers[workingFiles::kManifest] = sha256Text(manifest);
    const std::string body = releaseStatementBody(terms);
    // releaseStatementBody returns an empty body when the terms cannot be written, so emptiness is
    // the only failure signal checked here.
    if (body.empty()) {
        error = "cannot make update.release: a covered name or hash, or the signing and expiry times, are "
                "not usable";
        return false;
    }
    std::string signature;
    // On failure the key's sign call fills in error, and it is passed on as it is.
    if (!signing.key->sign(body, signature, error)) {
        return false;
    }
    statement = makeReleaseStatement(body, signature);
    return true;
}

std::string manifestOf(const std::vector<PackedFile>& files) {
    std::string manifest;
    for (const PackedFile& file : files) {
        // Lines follow the order of files, and this one string is the one that is hashed, signed
        // and written, so all three agree byte for byte.
        manifest += manifestLine(file.entry);
    }
    return manifest;
}

}  // namespace

// What one commit carries from phase to phase.
struct UpdateDirectory::Commit {
    // The references point at the caller's vector and error string; a Commit lives only for one
    // call to commit.
    const std::vector<PackedFile>& files;
    const ReleaseSigning* signing;
    std::string& error;
    // Counts only renamed packed copies, not files that were just made readable;
    // failedAfterReplacing reports it.
    std::size_t replaced = 0;  // packed copies renamed into place so far
    ChunkIndex index{};
    std::string stagedIndex{};
    // Staged in the order they are renamed; update.dat last.
    struct StagedFile {
        const char* name;
        std::string bytes;
    };
    std::vector<StagedFile> staged{};
    const DeltaIndex* deltas = nullptr;
    std::string stagedDeltas{};

    // chunkIndexOf yields an index with no files when no file is chunked, and then no update.idx
    // is written, hashed or renamed.
    bool indexWritten() const { return !index.files.empty(); }
    bool deltasWritten() const { return deltas != nullptr && !deltas->files.empty(); }

    // Until update.dat is renamed, a failure leaves the previous one in place.
    bool failedAfterReplacing(const std::string& what) {
        // With replaced at 3 the message ends "; update.dat was not replaced, but 3 packed files
        // already were"; with 0 the last clause is dropped.
        error = what + "; update.dat was not replaced" +
                (replaced > 0 ? ", but " + std::to_string(replaced) + " packed files already were" : "");
        return false;
    }

    // The statement covers an index this run staged by its SHA-256.
    bool cover(ReleaseSigning& terms, bool written, const std::string& stagedPath, const char* name) {
        if (!written) {
            return true;
        }
        // Hashes the staged file as it is on disk, so the statement covers exactly the bytes that
        // placeIndex later renames.
        const std::optional<std::string> hash = sha256File(stagedPath);
        if (!hash) {
            return failedAfterReplacing("cannot read " + quotedName(stagedPath) + ": " + errorText(errno));
        }
        terms.alsoCovers[name] = *hash;
        return true;
    }

    // An index this run staged (update.idx, update.delta) renamed into place.
    bool placeIndex(bool written, const std::string& stagedPath, const std::string& outDir, const char* name) {
        const std::string target = outDir + "/" + name;
        // When nothing was staged there is nothing to rename; an old index is handled afterwards
        // by removeLeftIndex.
        if (written && rename(stagedPath.c_str(), target.c_str()) != 0) {
            return failedAfterReplacing(std::string("cannot move ") + name + " into place: " + errorText(errno));
        }
        return true;
    }

    // An index an earlier run left, removed when this run wrote none.
    bool removeLeftIndex(bool written, const std::string& outDir, const char* name) {
        const std::string target = outDir + "/" + name;
        // ENOENT counts as success, so a directory that never had this index passes. Because
        // update.dat is already in place, the message does not go through failedAfterReplacing.
        if (!written && unlink(target.c_str()) != 0 && errno != ENOENT) {
            error = std::string("update.dat is in place, but the ") + name +
                    " of the previous one could not be removed: " + errorText(errno);
            return false;
        }
        return true;
    }
};

bool UpdateDirectory::commit(const std::vector<PackedFile>& files, std::string& error,
                             const ReleaseSigning* signing, const DeltaIndex* deltas) {
    Commit run{files, signing, error};
    run.deltas = deltas;
    // The && chain stops at the first phase that returns false, so no later phase runs on a
    // partial state, and the order is the one update_directory.h explains.
    return flushStagedCopies(run) && placePackedCopies(run) && stageChunkIndex(run) && stageDeltaIndex(run) &&
           stageManifestFiles(run) && flushPlacedCopies(run) && placeChunkIndex(run) && placeDeltaIndex(run) &&
           placeManifestFiles(run) && removeStaleSignature(run) && removeStaleIndex(run) &&
           removeStaleDeltaIndex(run) && flushOutDirNames(run);
}

bool UpdateDirectory::flushStagedCopies(Commit& run) {
    // Flushes the staged packed copies through the staging folder's descriptor, so their bytes are
    // on disk before any rename makes them visible.
    if (!flushFileSystem(stagingFolder_.get())) {
        run.error = "cannot flush the packed files to disk: " + errorText(errno);
        return false;
    }
    return true;
}

bool UpdateDirectory::placePackedCopies(Commit& run) {
    // The manifest's folder is prepared first, so it exists even when files is empty.
    if (!ensureFolders(workingFiles::kManifest, run.error)) {
        return run.failedAfterReplacing(run.error);
    }
    for (const PackedFile& file : run.files) {
        if (!ensureFolders(file.entry.name, run.error)) {
            return run.failedAfterReplacing(run.error);
        }
        const std::string target = path_ + "/" + file.entry.name;
        // An empty stagedPath means the copy already in OUT_DIR is kept. It only gains the served
        // mode bits and is not counted in replaced.
        if (file.stagedPath.empty()) {
            if (!addModeBits(target, kServedFileMode)) {
                return run.failedAfterReplacing("cannot make " + quotedName(target) +
                                                " readable: " + errorText(errno));
            }
        } else {
            if (rename(file.stagedPath.c_str(), target.c_str()) != 0) {
                return run.failedAfterReplacing("cannot move the packed copy of " + quotedName(file.entry.name) +
                                                " into place: " + errorText(errno));
            }
            ++run.replaced;
        }
    }
    return true;
}

bool UpdateDirectory::stageChunkIndex(Commit& run) {
    run.index = chunkIndexOf(run.files);
    run.stagedIndex = staging_ + "/" + chunkIndex::kIndexName;
    // Short-circuit order means chmod runs only after a successful write. The message uses
    // run.error when writeChunkIndex set it, and otherwise chmod's errno.
    if (run.indexWritten() && (!writeChunkIndex(run.index, run.stagedIndex, run.error) ||
                               chmod(run.stagedIndex.c_str(), kServedFileMode) != 0)) {
        return run.failedAfterReplacing("cannot write " + quotedName(run.stagedIndex) + ": " +
                                        (run.error.empty() ? errorText(errno) : run.error));
    }
    return true;
}

bool UpdateDirectory::stageDeltaIndex(Commit& run) {
    // With no deltas, stagedDeltas stays empty, and cover and placeIndex skip it on the same
    // deltasWritten test.
    if (!run.deltasWritten()) {
        return true;
    }
    run.stagedDeltas = staging_ + "/" + deltaIndex::kIndexName;
    std::string text;
    if (!formatDeltaIndex(*run.deltas, text, run.error)) {
        return run.failedAfterReplacing("cannot write update.delta: " + run.error);
    }
    if (!writeNewFile(run.stagedDeltas, kServedFileMode, text.data(), text.size(), FileFlush::Fsync)) {
        return run.failedAfterReplacing("cannot write " + quotedName(run.stagedDeltas) + ": " + errorText(errno));
    }
    return true;
}

bool UpdateDirectory::stageManifestFiles(Commit& run) {
    std::string manifest = manifestOf(run.files);
    if (run.signing != nullptr) {
        // A copy, so the hashes added to alsoCovers never reach the caller's ReleaseSigning.
        ReleaseSigning terms = *run.signing;
        // This runs after both indexes are staged because it reads their staged bytes. A failure
        // here has already set the error through failedAfterReplacing.
        if (!run.cover(terms, run.indexWritten(), run.stagedIndex, chunkIndex::kIndexName) ||
            !run.cover(terms, run.deltasWritten(), run.stagedDeltas, deltaIndex::kIndexName)) {
            return false;
        }
        // The mirror list goes in before the statement that covers it.
        if (!terms.mirrorList.empty()) {
            terms.alsoCovers[kMirrorListName] = sha256Text(terms.mirrorList);
            run.staged.push_back({kMirrorListName, terms.mirrorList});
        }
        std::string statement;
        std::string signature;
        // The manifest is signed twice: its hash inside the signed statement, and directly for the
        // detached signature.
        if (!makeStatement(terms, manifest, statement, run.error) ||
            !run.signing->key->sign(manifest, signature, run.error)) {
            return run.failedAfterReplacing(run.error);
        }
        run.staged.push_back({kReleaseStatementName, std::move(statement)});
        run.staged.push_back({workingFiles::kManifestSignature, std::move(signature)});
    }
    // Pushed last in every case, so update.dat is the last file placeManifestFiles renames; an
    // unsigned run stages only this file.
    run.staged.push_back({workingFiles::kManifest, std::move(manifest)});
    for (const Commit::StagedFile& file : run.staged) {
        const std::string stagedPath = staging_ + "/" + file.name;
        if (!writeNewFile(stagedPath, kServedFileMode, file.bytes.data(), file.bytes.size(), FileFlush::Fsync)) {
            return run.failedAfterReplacing("cannot write " + quotedName(stagedPath) + ": " + errorText(errno));
        }
    }
    return true;
}

bool UpdateDirectory::flushPlacedCopies(Commit& run) {
    // The renamed packed files must be on disk before update.dat names them.
    if (!flushFileSystem(folder_.get())) {
        return run.failedAfterReplacing("cannot flush OUT_DIR to disk: " + errorText(errno));
    }
    return true;
}

bool UpdateDirectory::placeChunkIndex(Commit& run) {
    // The index goes in before the statement that covers it and the
    // manifest whose files it lists.
    return run.placeIndex(run.indexWritten(), run.stagedIndex, path_, chunkIndex::kIndexName);
}

bool UpdateDirectory::placeDeltaIndex(Commit& run) {
    // After update.idx, before the statement that covers it.
    return run.placeIndex(run.deltasWritten(), run.stagedDeltas, path_, deltaIndex::kIndexName);
}

bool UpdateDirectory::placeManifestFiles(Commit& run) {
    std::string renamed;
    // renamed collects the names already moved, joined with " and ", for the partial-failure
    // message.
    for (const Commit::StagedFile& file : run.staged) {
        const std::string stagedPath = staging_ + "/" + file.name;
        const std::string target = path_ + "/" + file.name;
        if (rename(stagedPath.c_str(), target.c_str()) != 0) {
            const std::string failure = std::string("cannot move ") + file.name + " into place: " + errorText(errno);
            // If nothing was renamed yet, the previous statement, signature and manifest are still
            // a matching set, so this is an ordinary not-replaced failure.
            if (renamed.empty()) {
                return run.failedAfterReplacing(failure);
            }
            // Some signing files are new and update.dat is not, so they no longer match it; the
            // message says so instead of claiming update.dat is intact.
            run.error = failure + "; " + renamed +
                        " already in place, so signed updaters refuse OUT_DIR until a run succeeds";
            return false;
        }
        renamed += (renamed.empty() ? "" : " and ") + std::string(file.name);
    }
    return true;
}

bool UpdateDirectory::removeStaleSignature(Commit& run) {
    // A signed run has just renamed fresh files over these names, so nothing stale is left to
    // remove.
    if (run.signing != nullptr) {
        return true;
    }
    for (const char* stale : {kReleaseStatementName, workingFiles::kManifestSignature}) {
        const std::string path = path_ + "/" + stale;
        // A missing file is fine. This runs only after update.dat is in place, while the old pair
        // still matched the old manifest.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            run.error = std::string("update.dat is in place, but the ") + stale +
                        " of the previous one could not be removed: " + errorText(errno);
            return false;
        }
    }
    return true;
}

bool UpdateDirectory::removeStaleIndex(Commit& run) {
    return run.removeLeftIndex(run.indexWritten(), path_, chunkIndex::kIndexName);
}

bool UpdateDirectory::removeStaleDeltaIndex(Commit& run) {
    return run.removeLeftIndex(run.deltasWritten(), path_, deltaIndex::kIndexName);
}

bool UpdateDirectory::flushOutDirNames(Commit& run) {
    // The fsync on OUT_DIR's descriptor makes the earlier renames and unlinks in OUT_DIR durable.
    // Every other phase is done, so the message says update.dat is in place.
    if (fsync(folder_.get()) != 0) {
        run.error = "update.dat is in place, but flushing " + quotedName(path_) + " failed: " + errorText(errno);
        return false;
    }
    return true;
}

}  // namespace pack
