#pragma once
// The packed files update.dat lists (or a sample of them) and the chunks
// update.idx names for them, each fetched as the updater fetches it and
// checked on the way (see check/stream_check.h), side by side with a
// progress line; and one Range request, to see whether a cut-off transfer
// can resume.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "format/chunk_index.h"
#include "transfer/transfer_engine.h"

namespace pack {

struct ListedFile {
    std::string name;
    std::uint64_t packed = 0;    // in full (trueSizesOf)
    std::uint64_t unpacked = 0;  // in full
    std::uint32_t crc = 0;
    // listsUnpackedSize held for the line's own size: field 3 spells it as
    // the manifest spells sizes, so an index may give it.
    bool spellsUnpacked = true;

    // The line agrees with an index (update.idx, update.delta) giving the
    // file this size, as listsUnpackedSize decides for the updater.
    bool listsSize(std::uint64_t size) const { return spellsUnpacked && size == unpacked; }
};

struct ServedFilesCheck {
    std::string siteUrl;
    std::span<const ListedFile> files;  // the ones to check (not owned)
    const ChunkIndex* index = nullptr;  // chunk lists, when usable
    // Extra words for a file that failed: what a server setting does to
    // its name (see pack/server_name_rules.h); empty for none. Asked only
    // for the files that failed.
    std::function<std::string(const std::string& name)> nameHint;
    bool progress = true;
};

struct ServedFilesCount {
    std::size_t files = 0;
    std::size_t chunks = 0;
};

ServedFilesCount checkServedFiles(TransferEngine& engine, const ServedFilesCheck& check,
                                  CheckReport& report, FILE* err);

}  // namespace pack
