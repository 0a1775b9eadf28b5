// Installed copy and staged delta in ─► mapped ─► the delta applied into
// the new file ─► its checksum out. See delta_entry.h.
#include "chunks/delta_entry.h"

#include "base/mapped_file.h"
#include "format/binary_delta.h"

std::optional<FileChecksum> rebuildFromDelta(const DeltaRebuild& rebuild, std::string& error) {
    std::optional<MappedFile> base = openMappedFile(rebuild.basePath, error);
    if (!base) {
        return std::nullopt;
    }
    if (base->length() != rebuild.baseSize) {
        error = "the installed copy changed since it was checked";
        return std::nullopt;
    }
    std::optional<MappedFile> delta = openMappedFile(rebuild.deltaPath, error);
    if (!delta) {
        return std::nullopt;
    }
    // In a signed release the index is covered, so only the publisher's own
    // frames ever reach the decoder.
    if (checksumOfBytes(delta->bytes().data(), delta->bytes().size()).sha256 != rebuild.deltaSha256) {
        error = "its bytes are not those the delta index lists";
        return std::nullopt;
    }
    std::optional<MappedFile> output = createMappedFile(rebuild.outputPath, rebuild.outputSize, error);
    if (!output) {
        return std::nullopt;
    }
    if (!applyBinaryDelta(base->bytes(), delta->bytes(), output->writableBytes(), error) || !output->flush(error)) {
        return std::nullopt;
    }
    return checksumOfBytes(output->bytes().data(), output->bytes().size());
}
