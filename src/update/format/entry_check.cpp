#include "format/entry_check.h"

#include "base/file_checksum.h"

bool fileMatchesEntry(const std::string& path, const ManifestFields& entry) {
    if (entry.size() < 4) {
        return false;
    }
    const auto checksum = checksumFile(path);
    if (!checksum) {
        return false;
    }
    // The length is compared as the signed 32-bit value the size field can hold.
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(checksum->length));
    return length == readNumberField(entry[2]) && checksum->crc == readCrcField(entry[3]);
}

bool isEntryCurrent(const ManifestFields& entry) {
    if (entry.empty() || entry[0].empty()) {
        return false;
    }
    return fileMatchesEntry(entry[0], entry);
}
