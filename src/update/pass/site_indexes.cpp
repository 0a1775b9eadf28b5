// An index's URL in, the index read (or left empty, the reason logged)
// out. See site_indexes.h.
#include "pass/site_indexes.h"

#include <cstdio>
#include <string>

#include "base/log_text.h"
#include "format/working_files.h"
#include "report/dated_log.h"

namespace {

// Fetches and reads update.idx into index; false (and every file fetched
// whole) when there is none, or it cannot be used, which is logged once.
bool readChunkIndexOfSite(SmallFiles& files, const PassSettings& settings, ChunkIndex& index,
                          std::vector<TransferResult>& others) {
    std::remove(workingFiles::kChunkIndex);
    if (files.fetch(settings.siteUrl() + chunkIndex::kIndexName, workingFiles::kChunkIndex,
                    ChunkIndexLimits{}.maxIndexBytes, true, &others) != WholeFetch::Arrived) {
        return false;  // most often no index at all: nothing to tell
    }
    // A keyed build uses only the index its verified statement vouches for.
    const bool covered = !settings.requireHash() ||
                         coversFile(settings.release, chunkIndex::kIndexName, workingFiles::kChunkIndex);
    if (!covered) {
        appendLog("Chunk index not covered by the signature, files fetched whole");
        return false;
    }
    std::string error;
    if (!readChunkIndex(workingFiles::kChunkIndex, ChunkIndexLimits{}, index, error)) {
        appendLog("Chunk index unusable, files fetched whole: " + loggedText(error, kQuotedTextBytes));
        return false;
    }
    return true;
}

}  // namespace

const ChunkIndex* SiteChunkIndex::ask(std::vector<TransferResult>& others) {
    if (!asked_) {
        asked_ = true;
        used_ = readChunkIndexOfSite(files_, settings_, index_, others);
        if (!used_) {
            index_ = ChunkIndex{};  // what a refused read took is not used
        }
    }
    return used_ ? &index_ : nullptr;
}

bool deltasMayBeListed(const PassSettings& settings) {
    return !settings.requireHash() || settings.release.covers.count(deltaIndex::kIndexName) != 0;
}

bool readDeltaIndexOfSite(SmallFiles& files, const PassSettings& settings, DeltaIndex& index,
                          std::vector<TransferResult>& others) {
    std::remove(workingFiles::kDeltaIndex);
    const WholeFetch fetched = files.fetch(settings.siteUrl() + deltaIndex::kIndexName, workingFiles::kDeltaIndex,
                                           DeltaIndexLimits{}.maxIndexBytes, true, &others);
    bool used = false;
    std::string error;
    if (fetched != WholeFetch::Arrived) {
        // Most directories have none (a failure other than a 404 was logged
        // as it came); one a signed statement promises is missed.
        if (settings.requireHash()) {
            appendLog("No delta index, files fetched by chunks or whole");
        }
    } else if (settings.requireHash() &&
               !coversFile(settings.release, deltaIndex::kIndexName, workingFiles::kDeltaIndex)) {
        appendLog("Delta index not covered by the signature, files fetched by chunks or whole");
    } else if (!readDeltaIndex(workingFiles::kDeltaIndex, DeltaIndexLimits{}, index, error)) {
        appendLog("Delta index unusable, files fetched by chunks or whole: " + loggedText(error, kQuotedTextBytes));
    } else {
        used = true;
    }
    std::remove(workingFiles::kDeltaIndex);
    if (!used) {
        index = DeltaIndex{};
    }
    return used;
}
