#include "install/staging_area.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sodium.h>

#include "base/hex_text.h"
#include "install/hidden_folder.h"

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

EntryFiles StagingArea::filesFor(const std::string& name, std::uint32_t listedPacked,
                                 std::uint32_t listedCrc) const {
    const std::string stem = folder_ + "/" + nameDigest(name) + "-" +
                             std::to_string(listedPacked) + "-" + crcHexText(listedCrc);
    EntryFiles files;
    files.outputPath = stem + ".new";
    if (listedPacked >= kResumableSize) {
        files.packedPath = stem + ".z";
    }
    return files;
}

void StagingArea::keep(const std::string& path) {
    kept_.insert(std::filesystem::path(path).filename().string());
}

void StagingArea::removeUnneeded() const {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        // Our own names are plain ASCII, so the path conversion is exact.
        const std::string name = entry.path().filename().string();
        // The state outlives every pass; the aside executable is removed at
        // start by its own rule (it may still be running).
        if (name == workingFiles::kInstallStateName || name == workingFiles::kSelfAsideName) {
            continue;
        }
        if (kept_.count(name) == 0) {
            std::remove((folder_ + "/" + name).c_str());
        }
    }
}
