// The previous update.dat ─► its entries by name (lines that do not read
// as one are skipped); entries ─► update.dat lines, the SHA-256 as a fifth
// field when the entry has one, the sizes in full as the sixth and seventh
// when a size is 4 GiB or more.
#include "pack/manifest_file.h"

#include "format/manifest.h"

namespace pack {

PreviousManifest readPreviousManifest(const std::string& path) {
    PreviousManifest entries;
    ManifestReader reader(path);
    if (!reader.isOpen()) {
        return entries;
    }
    std::string line;
    for (;;) {
        const ManifestReader::Result result = reader.readLine(line);
        if (result == ManifestReader::Result::End) {
            break;
        }
        if (result != ManifestReader::Result::Line) {
            continue;
        }
        const ManifestFields fields = splitFields(line);
        const std::optional<TrueSizes> sizes = trueSizesOf(fields);
        if (!sizes || fields[0].empty()) {
            continue;
        }
        ManifestEntry entry;
        entry.name = fields[0];
        entry.packedSize = readNumberField(fields[1]);
        entry.unpackedSize = readNumberField(fields[2]);
        entry.crc = readCrcField(fields[3]);
        if (needsFullSizes(*sizes)) {
            entry.fullSizes = sizes;
        }
        entries.emplace(entry.name, std::move(entry));
    }
    return entries;
}

std::string manifestLine(const ManifestEntry& entry) {
    std::string line = entry.name + ',' + std::to_string(entry.packedSize) + ',' +
                       std::to_string(entry.unpackedSize) + ',' + std::to_string(static_cast<std::int32_t>(entry.crc));
    const bool fullSizes = entry.fullSizes && needsFullSizes(*entry.fullSizes);
    if (!entry.sha256.empty() || fullSizes) {
        line += ',' + entry.sha256;
    }
    if (fullSizes) {
        line += ',' + std::to_string(entry.fullSizes->packed) + ',' + std::to_string(entry.fullSizes->unpacked);
    }
    return line + '\n';
}

std::string manifestText(const std::vector<ManifestEntry>& entries) {
    std::string text;
    for (const ManifestEntry& entry : entries) {
        text += manifestLine(entry);
    }
    return text;
}

}  // namespace pack
