// RELEASE_DIR ─► walked folder by folder (links followed only inside it)
// ─► every regular file's name checked against what update.dat and the
// updater take, then names differing only in case ─► the files, sorted,
// and every refusal.
#include "pack/release_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/text.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/channel_name.h"
#include "format/mirror_file.h"
#include "format/release_statement.h"
#include "pack/display_name.h"

namespace pack {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string refusal(const std::string& name, const std::string& cause) {
    return "refused " + quotedName(name) + ": " + cause;
}

// Problems a folder's name causes for every file below it. The placeholder
// component lets the core check the folder's own components without its
// whole-name rules (its working files are names of files, not folders).
std::string folderNameProblem(const std::string& name) {
    return nameProblem(name + "/x");
}

std::string folderLabel(const std::string& name) {
    return name.empty() ? "./" : name + "/";
}

class Scanner {
public:
    explicit Scanner(const std::string& realRoot)
        : rootPrefix_(realRoot.back() == '/' ? realRoot : realRoot + "/") {}

    void walk(const std::string& folderPath, const std::string& prefix, ReleaseScan& scan) {
        std::vector<std::string> entries;
        {
            std::unique_ptr<DIR, DirCloser> dir(opendir(folderPath.c_str()));
            if (!dir) {
                scan.refusals.push_back(refusal(folderLabel(prefix), "cannot read the folder: " + errorText(errno)));
                return;
            }
            errno = 0;
            while (const dirent* entry = readdir(dir.get())) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..") {
                    entries.push_back(entryName);
                }
                errno = 0;
            }
            if (errno != 0) {
                scan.refusals.push_back(refusal(folderLabel(prefix), "cannot read the folder: " + errorText(errno)));
                return;
            }
        }  // closed before descending, so deep trees do not pile up descriptors

        for (const std::string& entryName : entries) {
            const std::string name = prefix.empty() ? entryName : prefix + "/" + entryName;
            const std::string path = folderPath + "/" + entryName;
            struct stat info {};
            if (lstat(path.c_str(), &info) != 0) {
                scan.refusals.push_back(refusal(name, "cannot read it: " + errorText(errno)));
            } else if (S_ISDIR(info.st_mode)) {
                walkFolder(path, name, scan);
            } else if (S_ISLNK(info.st_mode)) {
                addLink(path, name, scan);
            } else if (S_ISREG(info.st_mode)) {
                addFile(path, name, static_cast<std::uint64_t>(info.st_size), scan);
            } else {
                scan.refusals.push_back(refusal(name, "is a fifo, socket or device, not a regular file"));
            }
        }
    }

private:
    void walkFolder(const std::string& path, const std::string& name, ReleaseScan& scan) {
        const std::string problem = folderNameProblem(name);
        if (problem.empty()) {
            walk(path, name, scan);
            return;
        }
        // One message for the folder instead of one per file inside it, and
        // none at all when it holds nothing that would be listed.
        ReleaseScan inside;
        walk(path, name, inside);
        if (!inside.files.empty() || !inside.refusals.empty()) {
            scan.refusals.push_back(refusal(folderLabel(name), problem));
        }
    }

    void addLink(const std::string& path, const std::string& name, ReleaseScan& scan) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr) {
            const int error = errno;
            scan.refusals.push_back(refusal(
                name, error == ENOENT ? std::string("is a symbolic link to a missing file")
                                      : "is a symbolic link that cannot be followed: " + errorText(error)));
            return;
        }
        const std::string target = resolved;
        if (target.compare(0, rootPrefix_.size(), rootPrefix_) != 0 || target.size() == rootPrefix_.size()) {
            scan.refusals.push_back(refusal(name, "is a symbolic link that leaves the release folder (to " +
                                                      quotedName(target) + ")"));
            return;
        }
        struct stat info {};
        if (stat(target.c_str(), &info) != 0) {
            scan.refusals.push_back(refusal(name, "is a symbolic link that cannot be followed: " + errorText(errno)));
        } else if (S_ISDIR(info.st_mode)) {
            scan.refusals.push_back(refusal(name, "is a symbolic link to a folder; only links to files are followed"));
        } else if (!S_ISREG(info.st_mode)) {
            scan.refusals.push_back(refusal(name, "is a symbolic link to a fifo, socket or device, not a regular file"));
        } else {
            addFile(target, name, static_cast<std::uint64_t>(info.st_size), scan);
        }
    }

    static void addFile(const std::string& path, const std::string& name, std::uint64_t size, ReleaseScan& scan) {
        const std::string problem = nameProblem(name);
        if (!problem.empty()) {
            scan.refusals.push_back(refusal(name, problem));
        } else if (size > kMaxFileSize) {
            scan.refusals.push_back(refusal(name, "is 2 GiB or larger (" + std::to_string(size) +
                                                      " bytes); update.dat holds sizes as signed 32-bit numbers"));
        } else {
            scan.files.push_back({name, path, size});
        }
    }

    std::string rootPrefix_;
};

// Windows, where the updater mostly runs, ignores letter case: two names
// that differ only in case would be one file there, and so would a file and
// a folder of the same name.
void refuseCaseClashes(ReleaseScan& scan) {
    std::map<std::string, std::string> fileByLowerName;
    std::map<std::string, std::string> fileByLowerFolder;  // a file inside each folder
    for (const ReleaseFile& file : scan.files) {
        fileByLowerName.emplace(lowerAscii(file.name), file.name);
        for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
             slash = file.name.find('/', slash + 1)) {
            fileByLowerFolder.emplace(lowerAscii(file.name.substr(0, slash)), file.name);
        }
    }
    std::vector<ReleaseFile> kept;
    for (ReleaseFile& file : scan.files) {
        const std::string lower = lowerAscii(file.name);
        const std::string& first = fileByLowerName[lower];
        const auto folder = fileByLowerFolder.find(lower);
        if (first != file.name) {
            scan.refusals.push_back(refusal(file.name, "differs only in letter case from " + quotedName(first) +
                                                           "; on Windows both would be one file"));
        } else if (folder != fileByLowerFolder.end()) {
            scan.refusals.push_back(refusal(file.name, "is a file, but " + quotedName(folder->second) +
                                                           " needs a folder of that name on Windows"));
        } else {
            kept.push_back(std::move(file));
        }
    }
    scan.files = std::move(kept);
}

}  // namespace

std::string nameProblem(const std::string& name) {
    if (name.find(',') != std::string::npos) {
        return "contains a comma, which separates the fields of update.dat";
    }
    if (name.find_first_of("\r\n") != std::string::npos) {
        return "contains a line break, which ends a line of update.dat";
    }
    if (name.find('\\') != std::string::npos) {
        return "contains a backslash, which the updater reads as a folder separator";
    }
    // The release statement, the chunk index, the chunk store, the delta
    // index, the delta files and the release channels share the update
    // directory with the packed files.
    const std::string lower = lowerAscii(name);
    if (lower == kReleaseStatementName || lower == kMirrorListName || lower == chunkIndex::kIndexName ||
        lower.rfind(std::string(chunkIndex::kStoreFolder) + "/", 0) == 0 || lower == deltaIndex::kIndexName ||
        lower.rfind(std::string(deltaIndex::kDeltaFolder) + "/", 0) == 0 || lower.rfind(channels::kFolder, 0) == 0) {
        return "is a name the update directory keeps for itself (the signed release statement update.release, "
               "its mirror list update.mirrors, "
               "the chunk index update.idx and everything under update.chunks/, the delta index update.delta "
               "and everything under update.deltas/, the release channels under channels/)";
    }
    // The names only some Windows machines alias are warned about instead
    // (server_name_rules): they packed and installed before.
    if (!isSafeFileName(name) && windowsAliasProblem(name).empty()) {
        return "is a name the updater refuses (Windows device names such as CON or NUL, ':', control "
               "characters, a name part ending in '.' or ' ', or one of its own files update.dat, "
               "update.dat.sig, temp and temp.download at the top, or anything in its .quorvel folder)";
    }
    return {};
}

ReleaseScan scanRelease(const std::string& releaseDir) {
    ReleaseScan scan;
    char resolved[PATH_MAX];
    if (realpath(releaseDir.c_str(), resolved) == nullptr) {
        scan.refusals.push_back("cannot read the release folder " + quotedName(releaseDir) + ": " +
                                errorText(errno));
        return scan;
    }
    Scanner scanner(resolved);
    scanner.walk(resolved, "", scan);
    // std::string compares as unsigned bytes, so this order does not depend
    // on the locale.
    std::sort(scan.files.begin(), scan.files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
    refuseCaseClashes(scan);
    std::sort(scan.refusals.begin(), scan.refusals.end());
    return scan;
}

}  // namespace pack
