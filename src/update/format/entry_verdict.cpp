// Bytes seen (lengths, CRC-32, SHA-256) and the manifest fields ─► the one
// mismatch that decides (length, then CRC, then hash) ─► the verdict, and
// a log line for each field whose text differs from what was seen.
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
    return ListedValues{readNumberField(field(fields, 2)), readCrcField(field(fields, 3)),
                        field(fields, 4)};
}

EntryMismatch compareWithListing(const EntryBytes& bytes, const ListedValues& listed) {
    if (bytes.writeFailed || bytes.overLimit || listedLength(bytes.length) != listed.length) {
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
    EntryVerdict verdict;
    if (bytes.packedLength && field(fields, 1) != listedLengthText(*bytes.packedLength)) {
        verdict.logLines.push_back("Invalid Pre-Decompression Size:  Error updating " + name);
    }
    if (bytes.overLimit || field(fields, 2) != listedLengthText(bytes.length)) {
        verdict.logLines.push_back("Invalid Post-Decompression Size:  Error updating " + name);
    }
    const EntryMismatch mismatch = compareWithListing(bytes, listedValuesOf(fields));
    if (mismatch == EntryMismatch::Crc) {
        verdict.logLines.push_back("Invalid Post-Decompression CRC:  Error updating " + name);
    } else if (mismatch == EntryMismatch::Hash) {
        verdict.logLines.push_back("Invalid Post-Decompression Hash:  Error updating " + name);
    }
    verdict.matches = mismatch == EntryMismatch::None;
    return verdict;
}
