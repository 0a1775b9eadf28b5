// Read: path ─► strict index reader ─► lists (none on any fault).
// Merge: the used index's entries, then kept entries of still-listed names.
// Write: the index text ─► staged write.
#include "pass/kept_chunk_lists.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "install/staged_write.h"

ChunkIndex readKeptChunkLists(const std::string& path) {
    ChunkIndex lists;
    std::string error;
    if (!readChunkIndex(path, ChunkIndexLimits{}, lists, error)) {
        return ChunkIndex{};  // missing or unreadable: the old copies are read, as without lists
    }
    return lists;
}

ChunkIndex mergedChunkLists(ChunkIndex kept, ChunkIndex used, const ListedNames& listed) {
    for (auto& [name, file] : kept.files) {
        const bool stillListed = !listed.complete || listed.names.count(name) != 0;
        if (stillListed && used.files.count(name) == 0) {
            used.files.emplace(name, std::move(file));
        }
    }
    return used;
}

const ChunkedFile* keptListOf(const ChunkIndex& kept, const ReadCopies& copies, const std::string& name) {
    const auto list = kept.files.find(name);
    const auto copy = copies.find(name);
    if (list == kept.files.end() || copy == copies.end()) {
        return nullptr;
    }
    const ChunkedFile& file = list->second;
    return file.size == copy->second.length && file.crc == copy->second.crc ? &file : nullptr;
}

bool writeKeptChunkLists(const ChunkIndex& lists, const std::string& path) {
    if (lists.files.empty()) {
        return std::remove(path.c_str()) == 0 || errno == ENOENT;
    }
    std::string text, error;
    // Beyond what one index may hold: better no lists than a file the next
    // pass refuses anyway.
    if (!formatChunkIndex(lists, text, error) || text.size() > ChunkIndexLimits{}.maxIndexBytes) {
        std::remove(path.c_str());
        return false;
    }
    return writeStagedFile(path, text);
}
