// Bytes seen (lengths, CRC-32, SHA-256) and the manifest fields ─► the one
// mismatch that decides (length in full, then CRC, then hash) ─► the
// verdict, and a log line for each field whose text or full value differs
// from what was seen.
#include "format/entry_verdict.h"

#include "base/text.h"

namespace {

// A missing field reads as empty text, which matches nothing fetched.
const std::string& field(const ManifestFields& fields, std::size_t at) {
    static const std::string kMissing;
    return at < fields.size() ? fields[at] : kMissing;
}

}  // namespace

ListedValues listedValuesOf(const ManifestFields& fields) {
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    return ListedValues{readNumberField(field(fields, 2)), readCrcField(field(fields, 3)), field(fields, 4),
                        sizes ? sizes->unpacked : UINT64_MAX};
}

EntryMismatch compareWithListing(const EntryBytes& bytes, const ListedValues& listed) {
    const bool lengthDiffers =
        listed.size ? bytes.length != *listed.size : listedLength(bytes.length) != listed.length;
    if (bytes.writeFailed || bytes.overLimit || lengthDiffers) {
        return EntryMismatch::Length;
    }
    if (bytes.crc != listed.crc) {
        return EntryMismatch::Crc;
    }
    if (bytes.sha256 && *bytes.sha256 != listed.sha256) {
        return EntryMismatch::Hash;
    }
    return EntryMismatch::None;
}

EntryVerdict checkEntryBytes(const EntryBytes& bytes, const ManifestFields& fields) {
    const std::string& name = field(fields, 0);
    const ListedValues listed = listedValuesOf(fields);
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    EntryVerdict verdict;
    if (bytes.packedLength && (field(fields, 1) != listedLengthText(*bytes.packedLength) ||
                               !sizes || *bytes.packedLength != sizes->packed)) {
        verdict.logLines.push_back("Invalid Pre-Decompression Size:  Error updating " + name);
    }
    if (bytes.overLimit || field(fields, 2) != listedLengthText(bytes.length) || bytes.length != *listed.size) {
        verdict.logLines.push_back("Invalid Post-Decompression Size:  Error updating " + name);
    }
    const EntryMismatch mismatch = compareWithListing(bytes, listed);
    if (mismatch == EntryMismatch::Crc) {
        verdict.logLines.push_back("Invalid Post-Decompression CRC:  Error updating " + name);
    } else if (mismatch == EntryMismatch::Hash) {
        verdict.logLines.push_back("Invalid Post-Decompression Hash:  Error updating " + name);
    }
    verdict.matches = mismatch == EntryMismatch::None;
    return verdict;
}
