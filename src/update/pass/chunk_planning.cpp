// Stale entries and the chunk index in, the chunk jobs worth running out.
// See chunk_planning.h.
#include "pass/chunk_planning.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "base/stdio_file.h"
#include "base/text.h"
#include "pass/kept_chunk_lists.h"
#include "report/dated_log.h"

namespace {

// The stale entries the index lists with the manifest's size and CRC. A
// name listed twice is handled line after line, so never by chunks.
std::vector<ChunkTarget> chunkTargets(const std::vector<StaleEntry>& entries, const ChunkIndex& index) {
    std::vector<ChunkTarget> targets;
    for (const auto& [at, listed] : listedOnce(entries, index.files)) {
        const StaleEntry& entry = entries[at];
        const ChunkedFile& file = *listed;
        if (!entry.listsSize(file.size) || file.crc != entry.listedCrc) {
            appendLog("Chunks unusable, fetching whole: " + entry.name() +
                      " - the chunk index lists another size or CRC");
            continue;
        }
        const IndexedChunk& last = file.chunks.back();
        if (last.packedOffset + last.packedLength + chunkIndex::kStreamEndBytes > entry.packedSize) {
            appendLog("Chunks unusable, fetching whole: " + entry.name() +
                      " - the chunk index lists segments beyond the packed file");
            continue;
        }
        targets.push_back(ChunkTarget{at, entry.name(), &file});
    }
    return targets;
}

// The files the index describes that are not stale: taken to hold what it says.
std::vector<std::pair<std::string, const ChunkedFile*>> describedFiles(const std::vector<StaleEntry>& entries,
                                                                       const ChunkIndex& index) {
    std::set<std::string> stale;
    for (const StaleEntry& entry : entries) {
        stale.insert(entry.name());
    }
    std::vector<std::pair<std::string, const ChunkedFile*>> described;
    for (const auto& [name, file] : index.files) {
        if (stale.count(name) == 0) {
            described.emplace_back(name, &file);
        }
    }
    return described;
}

// The stale copies whose kept chunk list is what the check read: described,
// so the plan does not read them to cut them into chunks.
void addKeptLists(const StaleEntrySettings& pass, LocalChunkSearch& search) {
    if (pass.keptChunkLists == nullptr || pass.staleCopies == nullptr) {
        return;
    }
    for (const ChunkTarget& target : search.targets) {
        if (const ChunkedFile* kept = keptListOf(*pass.keptChunkLists, *pass.staleCopies, target.name)) {
            search.describedFiles.emplace_back(target.name, kept);
        }
    }
}

// Packed bytes a cut-off whole-file transfer of the entry already staged.
std::uint64_t stagedPackedBytes(const EntryFiles& files) {
    if (files.packedPath.empty()) {
        return 0;
    }
    FileHandle packed(std::fopen(files.packedPath.c_str(), "rb"));
    const std::int64_t length = packed ? openFileLength(packed.get()) : -1;
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// Chunks only when they are fewer bytes than the whole file; a whole
// transfer a cut-off run began costs only what it still lacks.
bool chunksAreCheaper(const ChunkPlan& plan, const StaleEntry& entry, const EntryFiles& files) {
    const std::uint64_t wholeBytes =
        entry.packedSize - std::min(entry.packedSize, stagedPackedBytes(files));
    // A request is worth what a gap fetched rather than split is: a plan
    // that saves less than that (nothing local: only the header and the
    // trailer) goes whole.
    return plan.fetchBytes + kChunkRangeLimits.gapBytes < wholeBytes;
}

// A job for every plan that costs less than fetching its file whole.
std::vector<ChunkJob> cheaperJobs(const std::vector<StaleEntry>& entries, const std::vector<ChunkTarget>& targets,
                                  const StagingArea& staging, ChunkPlans& plans) {
    std::vector<ChunkJob> jobs;
    jobs.reserve(plans.plans.size());
    for (std::size_t at = 0; at < plans.plans.size(); ++at) {
        ChunkPlan& plan = plans.plans[at];
        const StaleEntry& entry = entries[plan.entry];
        ChunkJob job;
        job.entry = &entry;
        job.entryIndex = plan.entry;
        job.files = staging.filesFor(entry.name(), entry.packedSize, entry.listedCrc);
        if (!chunksAreCheaper(plan, entry, job.files)) {
            continue;
        }
        job.size = targets[at].file->size;
        job.planned = plan.fetchBytes;
        job.plan = std::move(plan);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

ChunkedPlanning planChunkedEntries(const std::vector<StaleEntry>& entries, const StagingArea& staging,
                                   const StaleEntrySettings& pass) {
    ChunkedPlanning planning;
    if (pass.chunkIndex == nullptr || pass.chunkIndex->files.empty()) {
        return planning;
    }
    LocalChunkSearch search;
    search.targets = chunkTargets(entries, *pass.chunkIndex);
    if (search.targets.empty()) {
        return planning;
    }
    search.stagingFolder = staging.folder();
    if (pass.extraChunkSources != nullptr) {
        search.extraFiles = *pass.extraChunkSources;
    }
    search.describedFiles = describedFiles(entries, *pass.chunkIndex);
    addKeptLists(pass, search);
    planning.plans = planChunks(search);
    if (!planning.plans.unreadFolder.empty()) {
        appendLog("Unable to read the folder " + planning.plans.unreadFolder);
    }
    planning.jobs = cheaperJobs(entries, search.targets, staging, planning.plans);
    return planning;
}
