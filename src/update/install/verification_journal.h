#pragma once
// The verification journal (workingFiles::kJournal): for every listed file
// the updater installed, or read and found current, the length, CRC-32 (and
// SHA-256 when it was computed) of the bytes it verified, with the file's
// identity on disk at that moment, the file system's clock read just before
// that identity was taken, and when its bytes were last read.
//
//   quorvel-journal 2
//   folder <volume> <file id>                  the game folder it belongs to
//   file <size> <crc> <sha256 or -> <modified> <changed> <volume> <file id>
//        <taken at> <checked at> <name to the end of the line>
//                                              (one line, by name)
//   end <records> <CRC-32 of every byte before this line>
//
// A listed file whose identity is still the recorded one, whose recorded
// times were older than its record's clock reading, and whose recorded
// values are those the manifest lists, is current without being read
// (vouchesFor). Read strictly: a missing, damaged, cut, older (version 1)
// or foreign journal (another game folder's) reads as empty, so everything
// is read. Written whole, staged and renamed like the state file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_identity.h"
#include "format/manifest.h"
#include "format/working_files.h"

struct JournalRecord {
    std::string name;  // as listed
    // When the bytes were verified; its size is their length.
    FileIdentity identity;
    // The file system's clock (nanoseconds) read before identity was
    // taken; 0: unknown, never trusted.
    std::int64_t takenAt = 0;
    std::uint32_t crc = 0;
    bool hasSha256 = false;
    std::array<char, 64> sha256{};  // lowercase hex, when hasSha256
    // Seconds since 1970 (the pass clock) when the bytes were last read.
    std::int64_t checkedAt = 0;
};

struct VerificationJournal {
    FileIdentity folder;
    // Sorted by name, each name once.
    std::vector<JournalRecord> records;

    const JournalRecord* find(std::string_view name) const;
};

// Empty (no records) when the file is missing, damaged, larger than any
// journal of ours, or kept for another game folder than gameFolder.
VerificationJournal readVerificationJournal(const FileIdentity& gameFolder,
                                            const std::string& path = workingFiles::kJournal);

// The journal's text; records must be sorted by name, each name once
// (names holding a line break are left out).
std::string journalText(const VerificationJournal& journal);

// Atomic: a kill leaves the old journal or the new one.
bool writeVerificationJournal(const VerificationJournal& journal,
                              const std::string& path = workingFiles::kJournal);

// The rule for trusting a record without reading the file: the identity
// on disk is the recorded one, the record was not racy (the recorded
// times are older than the clock reading taken before them: settledBefore),
// and the recorded length, CRC-32 and, when requireHash, SHA-256 are those
// the entry lists.
bool vouchesFor(const JournalRecord& record, const std::optional<FileIdentity>& onDisk,
                const ManifestFields& entry, bool requireHash);
