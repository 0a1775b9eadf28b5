// open: OUT_DIR created with its missing folders (each exactly 0755) ─►
// opened and locked against a second packer ─► a staging folder left by a
// killed run removed ─► a fresh one made; the staging folder goes again
// when the UpdateDirectory does. The commit is in update_commit.cpp, the
// prune in update_prune.cpp.
#include "pack/update_directory.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/file_descriptor.h"
#include "pack/display_name.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// path and those above it that are not there yet, deepest first.
std::vector<fs::path> missingFolders(const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        std::error_code ignored;  // a folder that cannot be looked at counts as missing
        if (fs::exists(fs::status(folder, ignored))) {
            break;
        }
        missing.push_back(folder);
        if (folder == folder.parent_path()) {
            break;
        }
    }
    return missing;
}

}  // namespace

bool UpdateDirectory::createServedFolders(const std::string& path, std::string& failedFolder, int& why) {
    const std::vector<fs::path> missing = missingFolders(path);
    if (missing.empty()) {
        return true;  // something is there; whoever opens it says whether it is a folder
    }
    std::error_code created;
    fs::create_directories(path, created);
    if (created) {
        // create_directories makes them top down: the first still missing
        // is the one that failed.
        const std::vector<fs::path> left = missingFolders(path);
        failedFolder = left.empty() ? path : left.back().string();
        why = created.value();
        return false;
    }
    // Made with the umask's mode; the server, often another user, must
    // search them whatever the umask.
    for (const fs::path& folder : missing) {
        if (chmod(folder.c_str(), kServedFolderMode) != 0) {
            failedFolder = folder.string();
            why = errno;
            return false;
        }
    }
    return true;
}

UpdateDirectory::UpdateDirectory(std::string path)
    : path_(std::move(path)), staging_(path_ + "/" + kStagingName) {}

UpdateDirectory::~UpdateDirectory() {
    if (stagingCreated_) {
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
    }
}

bool UpdateDirectory::open(std::string& error) {
    return createOutDir(error) && lockOutDir(error) && makeFreshStaging(error);
}

bool UpdateDirectory::createOutDir(std::string& error) {
    std::string failedFolder;
    int why = 0;
    if (!createServedFolders(path_, failedFolder, why)) {
        error = "cannot create " + quotedName(failedFolder) + ": " + errorText(why);
        return false;
    }
    return true;
}

bool UpdateDirectory::lockOutDir(std::string& error) {
    folder_ = openFolder(path_);
    if (!folder_) {
        error = "cannot open " + quotedName(path_) + ": " + errorText(errno);
        return false;
    }
    if (flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? quotedName(path_) + " is being written by another quorvel-pack"
                                     : "cannot lock " + quotedName(path_) + ": " + errorText(errno);
        return false;
    }
    return true;
}

bool UpdateDirectory::makeFreshStaging(std::string& error) {
    std::error_code removeError;
    fs::remove_all(staging_, removeError);
    if (removeError) {
        error = "cannot remove the old staging folder " + quotedName(staging_) + ": " + removeError.message();
        return false;
    }
    if (mkdir(staging_.c_str(), 0700) != 0) {
        error = "cannot create the staging folder " + quotedName(staging_) + ": " + errorText(errno);
        return false;
    }
    stagingCreated_ = true;
    stagingFolder_ = openFolder(staging_);
    if (!stagingFolder_) {
        error = "cannot open the staging folder " + quotedName(staging_) + ": " + errorText(errno);
        return false;
    }
    return true;
}

}  // namespace pack
