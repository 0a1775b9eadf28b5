// A local file ─► its length and CRC-32 (base/checksum) ─► the one
// comparison with the manifest's listed values (entry_verdict).
#include "format/entry_check.h"

#include "base/checksum.h"

bool fileMatchesListing(const std::string& path, const ListedValues& listed) {
    const auto checksum = checksumFile(path);
    if (!checksum) {
        return false;
    }
    EntryBytes bytes;
    bytes.length = checksum->length;
    bytes.crc = checksum->crc;
    return compareWithListing(bytes, listed) == EntryMismatch::None;
}

bool fileMatchesEntry(const std::string& path, const ManifestFields& entry) {
    return entry.size() >= 4 && fileMatchesListing(path, listedValuesOf(entry));
}

bool isEntryCurrent(const ManifestFields& entry) {
    if (entry.empty() || entry[0].empty()) {
        return false;
    }
    return fileMatchesEntry(entry[0], entry);
}
