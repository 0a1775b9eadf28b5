// Previous update.idx ─► entries kept for packed copies that stay; packed
// files ─► the new index; --prune ─► the old separate store emptied.
// See chunk_lists.h.
#include "pack/chunk_lists.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file_descriptor.h"
#include "base/folders.h"
#include "base/text.h"
#include "pack/display_name.h"

namespace pack {

ChunkLists::ChunkLists(std::string outDir) : outDir_(std::move(outDir)) {}

// A failed read leaves previous_ empty, so reusable then always answers nullptr; the error text is
// not used.
void ChunkLists::open() {
    std::string ignored;
    if (!readChunkIndex(outDir_ + "/" + chunkIndex::kIndexName, ChunkIndexLimits(), previous_, ignored)) {
        previous_.files.clear();
    }
}

// Size and CRC-32 must both match the earlier entry. The last segment, plus the stream end after
// it, must also fit in the copy on disk: a last segment at 900 of 100 bytes needs packedSize of at
// least 1000 plus kStreamEndBytes.
const ChunkedFile* ChunkLists::reusable(const std::string& name, std::uint64_t size, std::uint32_t crc,
                                        std::uint64_t packedSize) const {
    const auto found = previous_.files.find(name);
    if (found == previous_.files.end() || found->second.size != size || found->second.crc != crc) {
        return nullptr;
    }
    const IndexedChunk& last = found->second.chunks.back();
    return last.packedOffset + last.packedLength + chunkIndex::kStreamEndBytes <= packedSize ? &found->second : nullptr;
}

// Only files that were cut into chunks get an entry; emplace keeps the first entry when two files
// share a name.
ChunkIndex chunkIndexOf(const std::vector<PackedFile>& files) {
    ChunkIndex index;
    for (const PackedFile& file : files) {
        if (file.chunked) {
            index.files.emplace(file.entry.name, *file.chunked);
        }
    }
    return index;
}

// Only folders named by two lowercase hex digits are entered. Inside them, only regular files with
// 64 lowercase hex digits for a name that begin with their folder's two digits are deleted.
// Symbolic links are never followed or removed.
std::size_t removeLegacyChunkStore(const std::string& outDir, std::vector<std::string>& errors) {
    namespace fs = std::filesystem;
    const fs::path store = fs::path(outDir) / chunkIndex::kStoreFolder;
    std::size_t removed = 0;
    const std::error_code walkError = walkFolder(store, [&](const fs::directory_entry& folder) {
        const std::string prefix = folder.path().filename().string();
        std::error_code typeError;
        if (!isLowerHex(prefix, 2) || !folder.is_directory(typeError) || folder.is_symlink(typeError)) {
            return;
        }
        const std::error_code listError = walkFolder(folder.path(), [&](const fs::directory_entry& entry) {
            const std::string hex = entry.path().filename().string();
            if (!isLowerHex(hex, 64) || hex.compare(0, 2, prefix) != 0 || !entry.is_regular_file(typeError) ||
                entry.is_symlink(typeError)) {
                return;
            }
            // A file that cannot be unlinked is reported, and the walk goes on with the rest.
            if (unlink(entry.path().c_str()) != 0) {
                errors.push_back("cannot remove the chunk " + quotedName(entry.path().string()) + ": " +
                                 errorText(errno));
                return;
            }
            ++removed;
        });
        if (listError) {
            errors.push_back("cannot read " + quotedName(folder.path().string()) + ": " + listError.message());
        }
        // Left alone when anything remains in it.
        rmdir(folder.path().c_str());
    });
    // A store that does not exist is not an error: there is simply nothing to remove.
    if (walkError && walkError != std::errc::no_such_file_or_directory) {
        errors.push_back("cannot read " + quotedName(store.string()) + ": " + walkError.message());
    }
    // rmdir fails and leaves the store when anything is still in it; that result is ignored.
    rmdir(store.c_str());
    return removed;
}

}  // namespace pack
