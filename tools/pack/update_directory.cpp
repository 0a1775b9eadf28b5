#include "pack/update_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "base/file_checksum.h"
#include "base/folders.h"
#include "format/chunk_index.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "pack/chunk_store.h"
#include "pack/display_name.h"
#include "pack/secret_key.h"

namespace pack {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// Static servers often run as another user: served folders need at least
// r-x and files r-- for everyone. Bits already set are kept.
bool addModeBits(const std::string& path, mode_t bits) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    return (info.st_mode & bits) == bits || chmod(path.c_str(), (info.st_mode & 07777) | bits) == 0;
}

// mkdir with the mode set exactly, whatever the umask.
bool makeFolder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0) {
        return false;
    }
    return chmod(path.c_str(), mode) == 0;
}

// Makes renamed files and folders durable on disk.
bool flushFileSystem(int fd) {
#ifdef __linux__
    return syncfs(fd) == 0;
#else
    (void)fd;
    sync();
    return true;
#endif
}

}  // namespace

std::vector<std::string> layoutConflicts(const std::string& outDir, const std::vector<ReleaseFile>& files) {
    std::vector<std::string> conflicts;
    struct stat outInfo {};
    if (stat(outDir.c_str(), &outInfo) != 0) {
        return conflicts;  // created later, empty
    }
    if (!S_ISDIR(outInfo.st_mode)) {
        conflicts.push_back(quotedName(outDir) + " is not a folder");
        return conflicts;
    }
    std::unordered_set<std::string> checkedFolders;
    auto check = [&](const std::string& name) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string folder = name.substr(0, slash);
            if (!checkedFolders.insert(folder).second) {
                continue;
            }
            struct stat info {};
            if (stat((outDir + "/" + folder).c_str(), &info) != 0) {
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                conflicts.push_back(quotedName(outDir + "/" + folder) + " is a file, but " + quotedName(name) +
                                    " needs a folder there; remove it first");
            } else if (info.st_dev != outInfo.st_dev) {
                conflicts.push_back(quotedName(outDir + "/" + folder) +
                                    " is on another file system than OUT_DIR; packed files are moved into "
                                    "place by rename");
            }
        }
        struct stat info {};
        if (lstat((outDir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            conflicts.push_back(quotedName(outDir + "/" + name) + " is a folder, but the packed copy of " +
                                quotedName(name) + " goes there; remove it first");
        }
    };
    for (const ReleaseFile& file : files) {
        check(file.name);
    }
    check(workingFiles::kManifest);
    check(workingFiles::kManifestSignature);
    check(kReleaseStatementName);
    check(chunkIndex::kIndexName);
    // The store's two levels of folders.
    check(std::string(chunkIndex::kStoreFolder) + "/00/" + std::string(64, '0'));
    return conflicts;
}

UpdateDirectory::UpdateDirectory(std::string path)
    : path_(std::move(path)), staging_(path_ + "/" + kStagingName) {}

UpdateDirectory::~UpdateDirectory() {
    if (stagingCreated_) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
}

bool UpdateDirectory::open(std::string& error) {
    // Each missing folder on the way is created 0755, so the server can
    // reach OUT_DIR even when it had to be made.
    std::string partial;
    std::size_t start = 0;
    while (start <= path_.size()) {
        const std::size_t slash = path_.find('/', start);
        partial = path_.substr(0, slash);
        start = slash == std::string::npos ? path_.size() + 1 : slash + 1;
        if (partial.empty()) {
            continue;
        }
        if (makeFolder(partial, kFolderMode) || errno == EEXIST) {
            continue;
        }
        error = "cannot create " + quotedName(partial) + ": " + errorText(errno);
        return false;
    }
    folder_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) {
        error = "cannot open " + quotedName(path_) + ": " + errorText(errno);
        return false;
    }
    if (flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? quotedName(path_) + " is being written by another quorvel-pack"
                                     : "cannot lock " + quotedName(path_) + ": " + errorText(errno);
        return false;
    }
    std::error_code removeError;
    std::filesystem::remove_all(staging_, removeError);
    if (removeError) {
        error = "cannot remove the old staging folder " + quotedName(staging_) + ": " + removeError.message();
        return false;
    }
    if (mkdir(staging_.c_str(), 0700) != 0) {
        error = "cannot create the staging folder " + quotedName(staging_) + ": " + errorText(errno);
        return false;
    }
    stagingCreated_ = true;
    stagingFolder_.reset(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!stagingFolder_) {
        error = "cannot open the staging folder " + quotedName(staging_) + ": " + errorText(errno);
        return false;
    }
    return true;
}

bool UpdateDirectory::ensureFolders(const std::string& name, std::string& error) {
    const std::string folder = parentFolder(name);
    if (readyFolders_.count(folder) != 0) {
        return true;
    }
    std::size_t end = 0;
    for (;;) {
        const std::size_t slash = folder.find('/', end);
        const std::string step = folder.substr(0, slash);
        const std::string path = step.empty() ? path_ : path_ + "/" + step;
        if (!makeFolder(path, kFolderMode) && (errno != EEXIST || !addModeBits(path, kFolderMode))) {
            error = "cannot create the folder " + quotedName(path) + ": " + errorText(errno);
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        end = slash + 1;
    }
    readyFolders_.insert(folder);
    return true;
}

namespace {

// Writes a new file in the staging folder and flushes it to disk.
bool writeStagedFile(const std::string& path, const std::string& bytes) {
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    return out && fchmod(out.get(), kFileMode) == 0 && writeAll(out.get(), bytes.data(), bytes.size()) &&
           fsync(out.get()) == 0 && out.close() == 0;
}

}  // namespace

namespace {

// The signed statement of a commit: the release terms and the SHA-256 of
// the exact manifest bytes.
bool makeStatement(const ReleaseSigning& signing, const std::string& manifest, std::string& statement,
                   std::string& error) {
    ReleaseStatement terms;
    terms.release = signing.release;
    terms.signedAt = signing.signedAt;
    terms.expiresAt = signing.expiresAt;
    terms.covers = signing.alsoCovers;
    terms.covers[workingFiles::kManifest] = sha256Text(manifest);
    const std::string body = releaseStatementBody(terms);
    if (body.empty()) {
        error = "cannot make update.release: a covered name or hash, or the signing and expiry times, are "
                "not usable";
        return false;
    }
    std::string signature;
    if (!signing.key->sign(body, signature, error)) {
        return false;
    }
    statement = makeReleaseStatement(body, signature);
    return true;
}

}  // namespace

bool UpdateDirectory::commit(const std::vector<PackedFile>& files, std::string& error,
                             const ReleaseSigning* signing, ChunkStore* chunks) {
    if (!flushFileSystem(stagingFolder_.get())) {
        error = "cannot flush the packed files to disk: " + errorText(errno);
        return false;
    }
    std::size_t replaced = 0;
    auto failedAfterReplacing = [&](const std::string& what) {
        error = what + "; update.dat was not replaced" +
                (replaced > 0 ? ", but " + std::to_string(replaced) + " packed files already were" : "");
        return false;
    };
    if (!ensureFolders(workingFiles::kManifest, error)) {
        return failedAfterReplacing(error);
    }
    std::string manifest;
    for (const PackedFile& file : files) {
        manifest += manifestLine(file.entry);
        if (!ensureFolders(file.entry.name, error)) {
            return failedAfterReplacing(error);
        }
        const std::string target = path_ + "/" + file.entry.name;
        if (file.stagedPath.empty()) {
            if (!addModeBits(target, kFileMode)) {
                return failedAfterReplacing("cannot make " + quotedName(target) +
                                            " readable: " + errorText(errno));
            }
        } else {
            if (rename(file.stagedPath.c_str(), target.c_str()) != 0) {
                return failedAfterReplacing("cannot move the packed copy of " + quotedName(file.entry.name) +
                                            " into place: " + errorText(errno));
            }
            ++replaced;
        }
    }

    if (chunks != nullptr && !chunks->commitChunks(error)) {
        return failedAfterReplacing(error);
    }
    const ChunkIndex index = chunkIndexOf(files);
    const bool indexWritten = !index.files.empty();
    const std::string stagedIndex = staging_ + "/" + chunkIndex::kIndexName;
    if (indexWritten && (!writeChunkIndex(index, stagedIndex, error) || chmod(stagedIndex.c_str(), kFileMode) != 0)) {
        return failedAfterReplacing("cannot write " + quotedName(stagedIndex) + ": " +
                                    (error.empty() ? errorText(errno) : error));
    }

    // Staged in the order they are renamed; update.dat last.
    struct StagedFile {
        const char* name;
        std::string bytes;
    };
    std::vector<StagedFile> staged;
    if (signing != nullptr) {
        ReleaseSigning terms = *signing;
        if (indexWritten) {
            const std::optional<std::string> indexHash = sha256File(stagedIndex);
            if (!indexHash) {
                return failedAfterReplacing("cannot read " + quotedName(stagedIndex) + ": " + errorText(errno));
            }
            terms.alsoCovers[chunkIndex::kIndexName] = *indexHash;
        }
        std::string statement;
        std::string signature;
        if (!makeStatement(terms, manifest, statement, error) || !signing->key->sign(manifest, signature, error)) {
            return failedAfterReplacing(error);
        }
        staged.push_back({kReleaseStatementName, std::move(statement)});
        staged.push_back({workingFiles::kManifestSignature, std::move(signature)});
    }
    staged.push_back({workingFiles::kManifest, std::move(manifest)});
    for (const StagedFile& file : staged) {
        const std::string stagedPath = staging_ + "/" + file.name;
        if (!writeStagedFile(stagedPath, file.bytes)) {
            return failedAfterReplacing("cannot write " + quotedName(stagedPath) + ": " + errorText(errno));
        }
    }
    // The renamed packed files must be on disk before update.dat names them.
    if (!flushFileSystem(folder_.get())) {
        return failedAfterReplacing("cannot flush OUT_DIR to disk: " + errorText(errno));
    }
    // The index goes in before the statement that covers it and the
    // manifest whose files it lists.
    const std::string indexPath = path_ + "/" + chunkIndex::kIndexName;
    if (indexWritten && rename(stagedIndex.c_str(), indexPath.c_str()) != 0) {
        return failedAfterReplacing("cannot move update.idx into place: " + errorText(errno));
    }
    std::string renamed;
    for (const StagedFile& file : staged) {
        const std::string stagedPath = staging_ + "/" + file.name;
        const std::string target = path_ + "/" + file.name;
        if (rename(stagedPath.c_str(), target.c_str()) != 0) {
            const std::string failure = std::string("cannot move ") + file.name + " into place: " + errorText(errno);
            if (renamed.empty()) {
                return failedAfterReplacing(failure);
            }
            error = failure + "; " + renamed + " already in place, so signed updaters refuse OUT_DIR until a run "
                                               "succeeds";
            return false;
        }
        renamed += (renamed.empty() ? "" : " and ") + std::string(file.name);
    }
    if (signing == nullptr) {
        for (const char* stale : {kReleaseStatementName, workingFiles::kManifestSignature}) {
            const std::string path = path_ + "/" + stale;
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                error = std::string("update.dat is in place, but the ") + stale +
                        " of the previous one could not be removed: " + errorText(errno);
                return false;
            }
        }
    }
    if (!indexWritten && unlink(indexPath.c_str()) != 0 && errno != ENOENT) {
        error = "update.dat is in place, but the update.idx of the previous one could not be removed: " +
                errorText(errno);
        return false;
    }
    if (fsync(folder_.get()) != 0) {
        error = "update.dat is in place, but flushing " + quotedName(path_) + " failed: " + errorText(errno);
        return false;
    }
    return true;
}

std::vector<std::string> UpdateDirectory::prune(const PreviousManifest& previous,
                                                const std::vector<PackedFile>& files,
                                                std::vector<std::string>& errors) {
    std::unordered_set<std::string> current;
    for (const PackedFile& file : files) {
        current.insert(file.entry.name);
    }
    std::vector<std::string> removed;
    for (const auto& [name, entry] : previous) {
        // A hand-edited update.dat must not steer deletions outside OUT_DIR.
        if (current.count(name) != 0 || !nameProblem(name).empty()) {
            continue;
        }
        const std::string path = path_ + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (unlink(path.c_str()) != 0) {
            errors.push_back("cannot remove " + quotedName(path) + ": " + errorText(errno));
            continue;
        }
        removed.push_back(name);
        // Folders left empty go too; rmdir leaves any that are not.
        for (std::string folder = parentFolder(name); !folder.empty(); folder = parentFolder(folder)) {
            if (rmdir((path_ + "/" + folder).c_str()) != 0) {
                break;
            }
        }
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace pack
