// Installed copy and staged delta in ─► read into memory (small files) or
// mapped (large ones; the installed copy where nothing can change it) ─►
// the base's and the delta's SHA-256 checked ─► the delta applied into the
// new file's bytes ─► its checksum out. See delta_entry.h.
#include "chunks/delta_entry.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "base/mapped_file.h"
#include "base/small_file.h"
#include "base/stdio_file.h"
#include "format/binary_delta.h"

namespace {

// In a signed release the index is covered, so only the publisher's own
// frames ever reach the decoder.
bool deltaIsListed(std::span<const unsigned char> delta, const DeltaRebuild& rebuild, std::string& error) {
    if (checksumOfBytes(delta.data(), delta.size()).sha256 != rebuild.deltaSha256) {
        error = "its bytes are not those the delta index lists";
        return false;
    }
    return true;
}

// Checked on the bytes the decoder reads: the pass's own check of the
// installed copy was earlier, and the file may have changed since.
bool baseIsListed(std::span<const unsigned char> base, const DeltaRebuild& rebuild, std::string& error) {
    if (checksumOfBytes(base.data(), base.size()).sha256 != rebuild.baseSha256) {
        error = "the installed copy changed since it was checked";
        return false;
    }
    return true;
}

// The staging folder the new file is made in: where the private copy of
// a large base goes too.
std::string scratchFolderOf(const DeltaRebuild& rebuild) {
    return std::filesystem::path(rebuild.outputPath).parent_path().string();
}

std::optional<FileChecksum> rebuildMapped(const DeltaRebuild& rebuild, std::string& error) {
    std::optional<MappedFile> base =
        openStableMappedFile(rebuild.basePath, rebuild.baseSize, scratchFolderOf(rebuild), error);
    if (!base || !baseIsListed(base->bytes(), rebuild, error)) {
        return std::nullopt;
    }
    std::optional<MappedFile> delta = openMappedFile(rebuild.deltaPath, error);
    if (!delta || !deltaIsListed(delta->bytes(), rebuild, error)) {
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

// One worker's buffers, kept from one small rebuild to the next: their
// capacity grows to the largest file it made and is never given back until
// the thread ends, so the small files of a patch cost no allocations.
struct RebuildBuffers {
    std::string base;
    std::string delta;
    std::vector<unsigned char> output;
};

// The installed copy whole, refused unless it still has the base's length.
bool readInstalledCopy(const DeltaRebuild& rebuild, std::string& bytes, std::string& error) {
    FileHandle file(openFile(rebuild.basePath, "rb"));
    if (!file) {
        error = "cannot open " + rebuild.basePath + ": " + std::strerror(errno);
        return false;
    }
    const std::int64_t length = openFileLength(file.get());
    if (length < 0 || static_cast<std::uint64_t>(length) != rebuild.baseSize) {
        error = "the installed copy changed since it was checked";
        return false;
    }
    if (!readSmallStream(file.get(), static_cast<std::size_t>(rebuild.baseSize), bytes) ||
        bytes.size() != rebuild.baseSize) {
        error = "the installed copy changed since it was checked";
        return false;
    }
    return true;
}

std::optional<FileChecksum> rebuildInMemory(const DeltaRebuild& rebuild, std::string& error) {
    thread_local RebuildBuffers buffers;
    if (!readInstalledCopy(rebuild, buffers.base, error) || !baseIsListed(byteSpan(buffers.base), rebuild, error)) {
        return std::nullopt;
    }
    // The staged delta is as long as the index lists it; its length was
    // bounded when it was fetched.
    if (!readSmallFile(rebuild.deltaPath, static_cast<std::size_t>(-1), buffers.delta)) {
        error = "cannot read the staged delta " + rebuild.deltaPath;
        return std::nullopt;
    }
    if (!deltaIsListed(byteSpan(buffers.delta), rebuild, error)) {
        return std::nullopt;
    }
    buffers.output.resize(static_cast<std::size_t>(rebuild.outputSize));
    const std::span<unsigned char> output(buffers.output);
    if (!applyBinaryDelta(byteSpan(buffers.base), byteSpan(buffers.delta), output, error) ||
        !writeSmallFile(rebuild.outputPath, output, error)) {
        return std::nullopt;
    }
    return checksumOfBytes(output.data(), output.size());
}

}  // namespace

std::optional<FileChecksum> rebuildFromDelta(const DeltaRebuild& rebuild, std::string& error) {
    const bool small = rebuild.baseSize <= kInMemoryRebuildBytes && rebuild.outputSize <= kInMemoryRebuildBytes;
    return small ? rebuildInMemory(rebuild, error) : rebuildMapped(rebuild, error);
}
