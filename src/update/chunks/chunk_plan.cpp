// Targets and local files in ─► the chunks each local file holds (described
// or cut again) ─► each target's chunks found locally or to fetch out.
// See chunk_plan.h.
#include "chunks/chunk_plan.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/folders.h"
#include "base/stdio_file.h"

namespace {

constexpr const char* kStagedSuffix = ".chunk";
constexpr std::size_t kHexLength = 64;

using NeededChunks = std::unordered_map<ChunkName, std::uint32_t, ChunkNameHash>;
using FoundChunks = std::unordered_map<ChunkName, ChunkOrigin, ChunkNameHash>;

std::int64_t installedLength(const std::string& path) {
    FileHandle file(openFile(path, "rb"));
    return file ? openFileLength(file.get()) : -1;
}

// Chunks staged by an earlier run, taken when their length is right (the
// copy checks their bytes). A walk that fails part way leaves the rest to
// be fetched; the error is returned for the log.
std::error_code findStaged(const std::string& folder, const NeededChunks& needed, FoundChunks& found) {
    const std::error_code error = walkFolder(folder, [&](const std::filesystem::directory_entry& entry) {
        const std::string file = entry.path().filename().string();
        if (file.size() != kHexLength + std::strlen(kStagedSuffix) ||
            file.compare(kHexLength, std::string::npos, kStagedSuffix) != 0) {
            return;
        }
        const std::optional<ChunkName> name = parseChunkName(file.substr(0, kHexLength));
        if (!name) {
            return;
        }
        const auto wanted = needed.find(*name);
        if (wanted == needed.end()) {
            return;
        }
        std::error_code sizeError;
        const std::uintmax_t size = entry.file_size(sizeError);
        if (!sizeError && size == wanted->second) {
            found.emplace(*name, ChunkOrigin{ChunkOrigin::Kind::Staged, 0, 0});
        }
    });
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

NeededChunks neededChunks(const std::vector<ChunkTarget>& targets) {
    NeededChunks needed;
    for (const ChunkTarget& target : targets) {
        for (const IndexedChunk& chunk : target.file->chunks) {
            needed.emplace(chunk.name, chunk.length);
        }
    }
    return needed;
}

// Where each needed chunk lies on this machine, and the installed files
// that hold them (the plans' sources).
class LocalChunks {
public:
    LocalChunks(const std::string& stagingFolder, NeededChunks needed) : needed_(std::move(needed)) {
        stagingError_ = findStaged(stagingFolder, needed_, found_);
    }

    const std::error_code& stagingError() const { return stagingError_; }

    bool allFound() const { return found_.size() == needed_.size(); }

    // An installed file taken to hold what its index entry says, when its
    // length agrees.
    void addDescribed(const std::string& path, const ChunkedFile& file) {
        if (allFound() || installedLength(path) != static_cast<std::int64_t>(file.size)) {
            return;
        }
        const std::uint32_t source = addSource(path);
        described_.insert(path);
        for (const IndexedChunk& chunk : file.chunks) {
            note(chunk.name, chunk.length, source, chunk.offset);
        }
    }

    // Reading is what costs: a file is read only while something is missing.
    void addRead(const std::string& path) {
        if (allFound() || described_.count(path) != 0) {
            return;
        }
        const std::optional<std::vector<ChunkBoundary>> chunks = chunkFile(path);
        if (!chunks || chunks->empty()) {
            return;
        }
        const std::uint32_t source = addSource(path);
        for (const ChunkBoundary& chunk : *chunks) {
            note(chunk.name, chunk.length, source, chunk.offset);
        }
    }

    const FoundChunks& found() const { return found_; }
    std::vector<std::string> takeSources() { return std::move(sources_); }

private:
    void note(const ChunkName& name, std::uint32_t length, std::uint32_t source,
              std::uint64_t offset) {
        const auto wanted = needed_.find(name);
        if (wanted != needed_.end() && wanted->second == length) {
            found_.emplace(name, ChunkOrigin{ChunkOrigin::Kind::Installed, source, offset});
        }
    }

    std::uint32_t addSource(const std::string& path) {
        sources_.push_back(path);
        return static_cast<std::uint32_t>(sources_.size() - 1);
    }

    NeededChunks needed_;
    FoundChunks found_;
    std::vector<std::string> sources_;
    std::unordered_set<std::string> described_;
    std::error_code stagingError_;
};

// Each chunk of the target from where it was found, or to fetch.
ChunkPlan planOf(const ChunkTarget& target, const FoundChunks& found) {
    ChunkPlan plan;
    plan.entry = target.entry;
    plan.chunks.reserve(target.file->chunks.size());
    std::unordered_set<ChunkName, ChunkNameHash> toFetch;
    std::unordered_set<std::uint32_t> sources;
    for (const IndexedChunk& chunk : target.file->chunks) {
        PlannedChunk planned{chunk, ChunkOrigin{}};
        const auto local = found.find(chunk.name);
        if (local != found.end()) {
            planned.origin = local->second;
            if (planned.origin.kind == ChunkOrigin::Kind::Installed &&
                sources.insert(planned.origin.source).second) {
                plan.sources.push_back(planned.origin.source);
            }
        } else if (toFetch.insert(chunk.name).second) {
            plan.fetchBytes += chunk.packedLength;
        }
        plan.chunks.push_back(planned);
    }
    return plan;
}

}  // namespace

std::string stagedChunkPath(const std::string& folder, const ChunkName& name) {
    return folder + "/" + chunkNameHex(name) + kStagedSuffix;
}

ChunkPlans planChunks(const LocalChunkSearch& search) {
    LocalChunks local(search.stagingFolder, neededChunks(search.targets));
    for (const auto& [path, file] : search.describedFiles) {
        local.addDescribed(path, *file);
    }
    for (const ChunkTarget& target : search.targets) {
        local.addRead(target.name);
    }
    for (const std::string& path : search.extraFiles) {
        local.addRead(path);
    }
    ChunkPlans result;
    result.plans.reserve(search.targets.size());
    for (const ChunkTarget& target : search.targets) {
        result.plans.push_back(planOf(target, local.found()));
    }
    result.sources = local.takeSources();
    if (local.stagingError()) {
        result.unreadFolder = search.stagingFolder + ": " + local.stagingError().message();
    }
    return result;
}
