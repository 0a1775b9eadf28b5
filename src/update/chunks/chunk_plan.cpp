#include "chunks/chunk_plan.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/file_handle.h"
#include "base/file_open.h"
#include "base/open_file_length.h"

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
// copy checks their bytes).
void findStaged(const std::string& folder, const NeededChunks& needed, FoundChunks& found) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const auto& entry : entries) {
        const std::string file = entry.path().filename().string();
        if (file.size() != kHexLength + std::strlen(kStagedSuffix) ||
            file.compare(kHexLength, std::string::npos, kStagedSuffix) != 0) {
            continue;
        }
        const std::optional<ChunkName> name = parseChunkName(file.substr(0, kHexLength));
        if (!name) {
            continue;
        }
        const auto wanted = needed.find(*name);
        if (wanted == needed.end()) {
            continue;
        }
        const std::uintmax_t size = entry.file_size(error);
        if (!error && size == wanted->second) {
            found.emplace(*name, ChunkOrigin{ChunkOrigin::Kind::Staged, 0, 0});
        }
    }
}

}  // namespace

std::string stagedChunkPath(const std::string& folder, const ChunkName& name) {
    return folder + "/" + chunkNameHex(name) + kStagedSuffix;
}

ChunkPlans planChunks(const LocalChunkSearch& search) {
    NeededChunks needed;
    for (const ChunkTarget& target : search.targets) {
        for (const IndexedChunk& chunk : target.file->chunks) {
            needed.emplace(chunk.name, chunk.length);
        }
    }
    FoundChunks found;
    findStaged(search.stagingFolder, needed, found);

    ChunkPlans result;
    auto note = [&](const ChunkName& name, std::uint32_t length, std::uint32_t source,
                    std::uint64_t offset) {
        const auto wanted = needed.find(name);
        if (wanted != needed.end() && wanted->second == length) {
            found.emplace(name, ChunkOrigin{ChunkOrigin::Kind::Installed, source, offset});
        }
    };
    auto addSource = [&](const std::string& path) {
        result.sources.push_back(path);
        return static_cast<std::uint32_t>(result.sources.size() - 1);
    };

    for (const auto& [path, file] : search.describedFiles) {
        if (found.size() == needed.size()) {
            break;
        }
        if (installedLength(path) != static_cast<std::int64_t>(file->size)) {
            continue;
        }
        const std::uint32_t source = addSource(path);
        for (const IndexedChunk& chunk : file->chunks) {
            note(chunk.name, chunk.length, source, chunk.offset);
        }
    }

    // Reading is what costs: a file is read only while something is missing.
    auto readInstalled = [&](const std::string& path) {
        if (found.size() == needed.size()) {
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
    };
    for (const ChunkTarget& target : search.targets) {
        readInstalled(target.name);
    }
    for (const std::string& path : search.extraFiles) {
        readInstalled(path);
    }

    result.plans.reserve(search.targets.size());
    for (const ChunkTarget& target : search.targets) {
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
        result.plans.push_back(std::move(plan));
    }
    return result;
}
