// The verification journal read strictly and written whole:
//
//   file ─► header, folder, records in name order,
//     end line with count and CRC-32 ─► records, or nothing at all
//   records ─► text ─► staged, flushed, renamed (writeStagedFile)
#include "install/verification_journal.h"

#include <algorithm>
#include <cstring>

#include "base/checksum.h"
#include "base/small_file.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "format/entry_verdict.h"
#include "install/file_system_clock.h"
#include "install/staged_write.h"

namespace {

// Version 1 judged every record against the journal file's own time,
// which could come a whole pass after the record: its records are not
// trusted, so it reads as nothing.
constexpr std::string_view kFirstLine = "quorvel-journal 2";
// About 150 bytes a record: a million files fit. A bigger file is not ours.
constexpr std::size_t kMaxJournalBytes = 256 * 1024 * 1024;
constexpr std::string_view kNoHash = "-";

bool readFolderLine(std::string_view line, FileIdentity& folder) {
    std::string_view rest = line;
    return takeFieldOrRest(rest, ' ') == "folder" && readExactNumber(takeFieldOrRest(rest, ' '), folder.volume) &&
           readExactNumber(takeFieldOrRest(rest, ' '), folder.fileId) && rest.empty();
}

bool readRecordLine(std::string_view line, JournalRecord& record) {
    std::string_view rest = line;
    if (takeFieldOrRest(rest, ' ') != "file") {
        return false;
    }
    FileIdentity& identity = record.identity;
    if (!readExactNumber(takeFieldOrRest(rest, ' '), identity.size)) {
        return false;
    }
    const std::string_view crc = takeFieldOrRest(rest, ' ');
    if (!isLowerHex(crc, 8) || !readExactNumber(crc, record.crc, 16)) {
        return false;
    }
    const std::string_view sha = takeFieldOrRest(rest, ' ');
    record.hasSha256 = sha != kNoHash;
    if (record.hasSha256) {
        if (!isLowerHex(sha, record.sha256.size())) {
            return false;
        }
        std::copy(sha.begin(), sha.end(), record.sha256.begin());
    }
    if (!readExactNumber(takeFieldOrRest(rest, ' '), identity.modified) ||
        !readExactNumber(takeFieldOrRest(rest, ' '), identity.changed) ||
        !readExactNumber(takeFieldOrRest(rest, ' '), identity.volume) ||
        !readExactNumber(takeFieldOrRest(rest, ' '), identity.fileId) ||
        !readExactNumber(takeFieldOrRest(rest, ' '), record.takenAt) ||
        !readExactNumber(takeFieldOrRest(rest, ' '), record.checkedAt) || rest.empty()) {
        return false;
    }
    record.name = std::string(rest);
    return true;
}

// The end line: the count of records and the CRC-32 of every byte before it.
bool endLineHolds(std::string_view line, std::size_t records, std::uint32_t crc) {
    std::string_view rest = line;
    std::size_t count = 0;
    std::uint32_t listedCrc = 0;
    const bool read = takeFieldOrRest(rest, ' ') == "end" && readExactNumber(takeFieldOrRest(rest, ' '), count);
    const std::string_view crcText = takeFieldOrRest(rest, ' ');
    return read && isLowerHex(crcText, 8) && readExactNumber(crcText, listedCrc, 16) && rest.empty() &&
           count == records && listedCrc == crc;
}

// All of text as a journal; false at the first thing out of place.
bool readJournalText(std::string_view text, VerificationJournal& journal) {
    std::string_view rest = text;
    std::string_view line;
    if (!takeField(rest, '\n', line) || line != kFirstLine || !takeField(rest, '\n', line) ||
        !readFolderLine(line, journal.folder)) {
        return false;
    }
    for (;;) {
        const std::size_t lineStart = text.size() - rest.size();
        if (!takeField(rest, '\n', line)) {
            return false;  // cut before its end line
        }
        if (line.substr(0, 4) == "end ") {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            return rest.empty() && endLineHolds(line, journal.records.size(), crc32Update(0, bytes, lineStart));
        }
        JournalRecord record;
        if (!readRecordLine(line, record) ||
            (!journal.records.empty() && !(journal.records.back().name < record.name))) {
            return false;
        }
        journal.records.push_back(std::move(record));
    }
}

bool isWritableName(const std::string& name) {
    return !name.empty() && name.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

const JournalRecord* VerificationJournal::find(std::string_view name) const {
    const auto at = std::lower_bound(records.begin(), records.end(), name,
                                     [](const JournalRecord& record, std::string_view wanted) {
                                         return record.name < wanted;
                                     });
    return at != records.end() && at->name == name ? &*at : nullptr;
}

VerificationJournal readVerificationJournal(const FileIdentity& gameFolder, const std::string& path) {
    const FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return {};
    }
    std::string text;
    VerificationJournal journal;
    if (!readSmallStream(file.get(), kMaxJournalBytes, text) ||
        !readJournalText(text, journal) || journal.folder.volume != gameFolder.volume ||
        journal.folder.fileId != gameFolder.fileId) {
        return {};
    }
    journal.folder = gameFolder;
    return journal;
}

std::string journalText(const VerificationJournal& journal) {
    std::string text(kFirstLine);
    text += "\nfolder " + unsignedDecimalText(journal.folder.volume) + " " +
            unsignedDecimalText(journal.folder.fileId) + "\n";
    std::size_t written = 0;
    for (const JournalRecord& record : journal.records) {
        if (!isWritableName(record.name)) {
            continue;
        }
        const FileIdentity& identity = record.identity;
        text += "file ";
        text += unsignedDecimalText(identity.size);
        text += ' ';
        text += crcHexText(record.crc);
        text += ' ';
        text += record.hasSha256 ? std::string_view(record.sha256.data(), record.sha256.size()) : kNoHash;
        for (const long long number : {identity.modified, identity.changed}) {
            text += ' ';
            text += decimalText(number);
        }
        for (const std::uint64_t number : {identity.volume, identity.fileId}) {
            text += ' ';
            text += unsignedDecimalText(number);
        }
        for (const long long number : {record.takenAt, record.checkedAt}) {
            text += ' ';
            text += decimalText(number);
        }
        text += ' ';
        text += record.name;
        text += '\n';
        ++written;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint32_t crc = crc32Update(0, bytes, text.size());
    text += "end " + unsignedDecimalText(written) + " " + crcHexText(crc) + "\n";
    return text;
}

bool writeVerificationJournal(const VerificationJournal& journal, const std::string& path) {
    return writeStagedFile(path, journalText(journal));
}

bool vouchesFor(const JournalRecord& record, const std::optional<FileIdentity>& onDisk,
                const ManifestFields& entry, bool requireHash) {
    if (!onDisk || !(*onDisk == record.identity) || entry.size() < 4) {
        return false;
    }
    // Racy: stamped in the tick its identity was taken, or later (a clock
    // set back), so a change after the record may have kept every field.
    const FileIdentity& identity = record.identity;
    if (!settledBefore(identity, record.takenAt)) {
        return false;
    }
    // The size in full (fields 6 and 7 where listed), not its low 32 bits.
    const ListedValues listed = listedValuesOf(entry);
    if (listed.size != identity.size || record.crc != listed.crc) {
        return false;
    }
    if (!requireHash) {
        return true;
    }
    return record.hasSha256 && entry.size() >= 5 &&
           std::string_view(record.sha256.data(), record.sha256.size()) == entry[4];
}
