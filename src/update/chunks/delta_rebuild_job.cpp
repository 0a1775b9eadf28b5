// A staged delta ─► the rebuilt file ─► checked against its manifest
// fields ─► a RebuildResult. See delta_rebuild_job.h.
#include "chunks/delta_rebuild_job.h"

#include <optional>
#include <string>
#include <utility>

#include "format/entry_verdict.h"

namespace {

RebuildResult rebuildAndCheck(const DeltaRebuild& rebuild, const ManifestFields& fields) {
    RebuildResult result;
    // On failure rebuildFromDelta has already filled result.error, and succeeded keeps its
    // default.
    const std::optional<FileChecksum> made = rebuildFromDelta(rebuild, result.error);
    if (!made) {
        return result;
    }
    EntryBytes bytes;
    bytes.length = made->length;
    bytes.crc = made->crc;
    bytes.sha256 = made->sha256;
    // Only length, CRC-32 and SHA-256 of what was made are judged against the manifest fields.
    if (!checkEntryBytes(bytes, fields).matches) {
        result.error = "the rebuilt file failed its checks";
        return result;
    }
    result.succeeded = true;
    result.made = *made;
    return result;
}

}  // namespace

RebuildJob deltaRebuildJob(std::uint64_t id, DeltaRebuild rebuild, ManifestFields fields) {
    RebuildJob job;
    job.id = id;
    job.outputBytes = rebuild.outputSize;
    // The lambda owns moved copies of both, so the job can run on another thread after the
    // caller's values are gone.
    job.run = [rebuild = std::move(rebuild), fields = std::move(fields)] { return rebuildAndCheck(rebuild, fields); };
    return job;
}
