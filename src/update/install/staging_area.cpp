// A manifest name, its listed packed size and CRC ─► a fixed-length digest
// stem in the staging folder ─► the .new, .z and .delta paths; at the end
// of a pass, every file neither kept nor one of the lasting ones removed.
#include "install/staging_area.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sodium.h>

#include "base/folders.h"
#include "base/text.h"
#include "install/hidden_folder.h"
#include "report/dated_log.h"

namespace {

// A fixed-length, file-system-safe stand-in for a manifest name of any
// length and any bytes.
std::string nameDigest(const std::string& name) {
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(name.data()),
                       name.size(), nullptr, 0);
    return hexText(digest, sizeof digest);
}

}  // namespace

StagingArea::StagingArea(std::string folder) : folder_(std::move(folder)) {}

bool StagingArea::prepare() {
    return sodium_init() >= 0 && createHiddenFolder(folder_);
}

std::string StagingArea::stemFor(const std::string& name, std::uint64_t packedSize,
                                 std::uint32_t listedCrc) const {
    return folder_ + "/" + nameDigest(name) + "-" + std::to_string(packedSize) + "-" + crcHexText(listedCrc);
}

std::string StagingArea::deltaPathFor(const std::string& name, std::uint64_t packedSize, std::uint32_t listedCrc,
                                      std::uint32_t baseCrc, std::uint64_t offset) const {
    return stemFor(name, packedSize, listedCrc) + "-" + crcHexText(baseCrc) + "-" + std::to_string(offset) +
           ".delta";
}

EntryFiles StagingArea::filesFor(const std::string& name, std::uint64_t packedSize,
                                 std::uint32_t listedCrc) const {
    const std::string stem = stemFor(name, packedSize, listedCrc);
    EntryFiles files;
    files.outputPath = stem + ".new";
    if (packedSize >= kResumableSize) {
        files.packedPath = stem + ".z";
    }
    return files;
}

void StagingArea::keep(const std::string& path) {
    kept_.insert(std::filesystem::path(path).filename().string());
}

void StagingArea::removeUnneeded() const {
    const std::error_code error = walkFolder(folder_, [this](const std::filesystem::directory_entry& entry) {
        // Our own names are plain ASCII, so the path conversion is exact.
        const std::string name = entry.path().filename().string();
        // The state, the journal, the kept chunk lists, the channels'
        // releases and the kept mirror list outlive every pass, and so does
        // the folder's lock (held now); the aside executable and the record
        // of its name are tidied at start by their own rule (it may still be
        // running, or be the only copy).
        if (name == workingFiles::kInstallStateName || name == workingFiles::kJournalName ||
            name == workingFiles::kKeptChunkListsName || name == workingFiles::kChannelReleasesName ||
            name == workingFiles::kKeptMirrorsName || name == workingFiles::kFolderLockName ||
            name == workingFiles::kSelfAsideName || name == workingFiles::kSelfAsideForName) {
            return;
        }
        if (kept_.count(name) == 0) {
            std::remove((folder_ + "/" + name).c_str());
        }
    });
    // What was not reached stays until the next pass tidies again.
    if (error && error != std::errc::no_such_file_or_directory) {
        appendLog("Unable to read the folder " + folder_ + ": " + error.message());
    }
}
