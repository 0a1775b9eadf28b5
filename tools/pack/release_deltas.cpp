// One run's deltas: each changed file's kept versions unpacked one by one
// into staging, the deltas written, the staged bases removed again; after
// the commit every packed copy is linked in as the newest release.
#include "pack/release_deltas.h"

#include <filesystem>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/number_text.h"
#include "format/binary_delta.h"
#include "pack/delta_writer.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

// The staged base files of one changed file, removed when it is done.
class StagedBases {
public:
    explicit StagedBases(std::string stagingDir) : stagingDir_(std::move(stagingDir)) {}
    ~StagedBases() {
        std::error_code ignored;
        for (const std::string& path : paths_) fs::remove(path, ignored);
    }
    StagedBases(const StagedBases&) = delete;
    StagedBases& operator=(const StagedBases&) = delete;

    bool add(const KeptVersion& kept, std::string& error) {
        std::string bytes;
        if (!unpackVersion(kept, bytes, error)) return false;
        const std::string path = stagingDir_ + "/delta-base-" + std::to_string(paths_.size());
        std::error_code ignored;
        fs::remove(path, ignored);
        if (!writeNewFile(path, 0600, bytes.data(), bytes.size(), FileFlush::None)) {
            error = path + ": cannot be written";
            return false;
        }
        paths_.push_back(path);
        return true;
    }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::string stagingDir_;
    std::vector<std::string> paths_;
};

}  // namespace

ReleaseDeltas::ReleaseDeltas(std::string basesFolder, std::size_t depth)
    : bases_(std::move(basesFolder), depth), depth_(depth) {}

bool ReleaseDeltas::open(std::string& error) { return bases_.open(error); }

bool ReleaseDeltas::write(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
                          const std::string& outDir, const std::string& stagingDir, std::string& error) {
    const std::string folder = outDir + "/" + deltaIndex::kDeltaFolder;
    for (std::size_t i = 0; i < packed.size() && i < files.size(); ++i) {
        const PackedFile& file = packed[i];
        if (file.stagedPath.empty() || files[i].size > binaryDelta::kMaxFileSize) continue;
        std::vector<KeptVersion> kept = bases_.versionsOf(file.entry.name);
        if (kept.size() > depth_) kept.resize(depth_);
        if (kept.empty()) continue;

        StagedBases staged(stagingDir);
        for (const KeptVersion& version : kept) {
            if (!staged.add(version, error)) return false;
        }
        std::error_code failure;
        fs::create_directories(folder, failure);
        const std::uintmax_t packedSize = fs::file_size(file.stagedPath, failure);
        if (failure) {
            error = folder + ": " + failure.message();
            return false;
        }
        DeltaRequest request;
        request.newPath = files[i].sourcePath;
        request.basePaths = staged.paths();
        request.usefulBelow = packedSize;
        request.level = binaryDelta::kDefaultLevel;
        DeltaFile entry;
        if (!writeDeltaFile(request, folder, entry, error)) {
            error = file.entry.name + ": " + error;
            return false;
        }
        if (entry.deltas.empty()) continue;
        deltaCount_ += entry.deltas.size();
        deltaBytes_ += entry.deltas.back().offset + entry.deltas.back().length;
        index_.files.emplace(file.entry.name, std::move(entry));
    }
    return true;
}

bool ReleaseDeltas::keep(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
                         const std::string& outDir, std::string& error) {
    for (std::size_t i = 0; i < packed.size() && i < files.size(); ++i) {
        const ManifestEntry& entry = packed[i].entry;
        if (files[i].size > binaryDelta::kMaxFileSize) continue;  // never a base
        const FileVersion version{files[i].size, entry.crc, entry.sha256};
        if (!bases_.keep(entry.name, version, outDir + "/" + entry.name, error)) return false;
    }
    return bases_.commit(error);
}

std::string ReleaseDeltas::summary() const {
    return "; " + std::to_string(deltaCount_) + " deltas for " + std::to_string(index_.files.size()) + " files, " +
           megabytesText(deltaBytes_) + " MB";
}

}  // namespace pack
