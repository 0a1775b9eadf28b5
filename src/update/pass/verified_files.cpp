// Listed entries in ─► the journal's records, or the files read and
// checked ─► current or stale out; the journal written at the pass's end.
// See verified_files.h.
#include "pass/verified_files.h"

#include <algorithm>

#include "base/checksum.h"
#include "base/stdio_file.h"
#include "format/entry_verdict.h"
#include "install/file_system_clock.h"
#include "report/dated_log.h"

namespace {

// A pass that installs for minutes writes the journal at most this often
// before its end: each write is the whole file.
constexpr std::chrono::seconds kWriteInterval{5};
// How often the checks read the file system's clock again.
constexpr std::chrono::seconds kClockInterval{1};

bool nameBefore(const JournalRecord& a, const JournalRecord& b) {
    return a.name < b.name;
}

// added sorted by name, the last record of each name kept.
std::vector<JournalRecord> latestByName(std::vector<JournalRecord> added) {
    std::stable_sort(added.begin(), added.end(), nameBefore);
    std::vector<JournalRecord> latest;
    latest.reserve(added.size());
    for (JournalRecord& made : added) {
        if (!latest.empty() && latest.back().name == made.name) {
            latest.back() = std::move(made);
        } else {
            latest.push_back(std::move(made));
        }
    }
    return latest;
}

}  // namespace

VerifiedFiles::VerifiedFiles(const VerifiedFilesSettings& settings, InstallListener* next)
    : settings_(settings), next_(next), lastWritten_(std::chrono::steady_clock::now()) {
    const std::optional<FileIdentity> folder = identityOfFolder(".");
    folderKnown_ = folder.has_value();
    if (!folderKnown_) {
        return;  // nothing trusted, nothing written
    }
    folder_ = *folder;
    journal_ = readVerificationJournal(folder_, settings_.journalPath);
    if (!settings_.verifyAll) {
        pickRereads();
    }
}

// The records checked longest ago, at least a day ago, oldest first: the
// first whatever its size, then more while they fit in kRereadBytes.
void VerifiedFiles::pickRereads() {
    std::vector<const JournalRecord*> due;
    for (const JournalRecord& made : journal_.records) {
        if (made.checkedAt <= settings_.now - kRereadAge) {
            due.push_back(&made);
        }
    }
    std::sort(due.begin(), due.end(), [](const JournalRecord* a, const JournalRecord* b) {
        return a->checkedAt < b->checkedAt;
    });
    std::uint64_t bytes = 0;
    for (const JournalRecord* made : due) {
        if (!rereads_.empty() && bytes + made->identity.size > kRereadBytes) {
            break;
        }
        bytes += made->identity.size;
        rereads_.insert(made->name);
    }
}

bool VerifiedFiles::isCurrent(const ManifestFields& entry) {
    if (entry.size() < 4 || entry[0].empty()) {
        return false;
    }
    const std::string& name = entry[0];
    const FileHandle file(openFile(name, "rb"));
    if (!file) {
        forget(name);
        return false;
    }
    const std::int64_t takenAt = clockReading();
    const std::optional<FileIdentity> before = identityOfOpenFile(file.get());
    const JournalRecord* recorded = settings_.verifyAll ? nullptr : journal_.find(name);
    const bool reread = recorded != nullptr && rereads_.count(name) != 0 && rereadSpent_ < kRereadTime;
    if (recorded != nullptr && !reread && vouchesFor(*recorded, before, entry, settings_.requireHash)) {
        return true;
    }

    const auto started = std::chrono::steady_clock::now();
    const std::optional<FileChecksum> checksum = checksumOpenFile(file.get(), settings_.requireHash);
    if (reread) {
        rereadSpent_ += std::chrono::steady_clock::now() - started;
    }
    // The SHA-256 a keyed read computes is recorded, and compared only by
    // the full check (--verify): otherwise the check is the one an
    // installed file has always had.
    EntryBytes bytes;
    if (checksum) {
        bytes.length = checksum->length;
        bytes.crc = checksum->crc;
        if (settings_.verifyAll && settings_.requireHash) {
            bytes.sha256 = checksum->sha256;
        }
    }
    const bool current = checksum && compareWithListing(bytes, listedValuesOf(entry)) == EntryMismatch::None;
    // Recorded only when nothing changed the file while it was read.
    const std::optional<FileIdentity> after = identityOfOpenFile(file.get());
    const bool unchangedWhileRead = before && after && *before == *after && checksum &&
                                    before->size == checksum->length;
    if (!current && unchangedWhileRead) {
        staleCopies_.insert_or_assign(name, *checksum);
    }
    if (!current || !folderKnown_ || !unchangedWhileRead) {
        forget(name);
        return current;
    }
    JournalRecord made;
    made.name = name;
    made.identity = *before;
    made.takenAt = takenAt;
    made.crc = checksum->crc;
    made.hasSha256 = checksum->sha256.size() == made.sha256.size();
    if (made.hasSha256) {
        std::copy(checksum->sha256.begin(), checksum->sha256.end(), made.sha256.begin());
    }
    made.checkedAt = settings_.now;
    record(std::move(made));
    return true;
}

void VerifiedFiles::aboutToInstall(const std::vector<InstalledEntry>& files) {
    if (next_ != nullptr) {
        next_->aboutToInstall(files);
    }
}

void VerifiedFiles::installed(const std::vector<InstalledEntry>& files) {
    if (next_ != nullptr) {
        next_->installed(files);
    }
    // The identity the install batch took of the verified bytes, never one
    // taken now: the file may have changed since its rename.
    for (const InstalledEntry& file : files) {
        if (!folderKnown_ || !file.identity || file.identity->identity.size != file.length) {
            forget(file.name);
            continue;
        }
        JournalRecord made;
        made.name = file.name;
        made.identity = file.identity->identity;
        made.takenAt = file.identity->takenAt;
        made.crc = file.crc;
        made.hasSha256 = file.sha256.size() == made.sha256.size();
        if (made.hasSha256) {
            std::copy(file.sha256.begin(), file.sha256.end(), made.sha256.begin());
        }
        made.checkedAt = settings_.now;
        record(std::move(made));
    }
    if (changed_ && std::chrono::steady_clock::now() - lastWritten_ >= kWriteInterval) {
        write();
    }
}

// Read before the identity of each file checked, again once a second
// has passed, so a record is judged against a moment just before it.
std::int64_t VerifiedFiles::clockReading() {
    const auto now = std::chrono::steady_clock::now();
    if (!clockRead_ || now - clockReadAt_ >= kClockInterval) {
        clockRead_ = true;
        clockReadAt_ = now;
        clock_ = fileSystemNow(settings_.clockProbePath).value_or(0);
    }
    return clock_;
}

void VerifiedFiles::finishPass(const ListedNames& listed) {
    if (!folderKnown_) {
        return;
    }
    if (listed.complete && listed.entries > 0) {
        for (const JournalRecord& made : journal_.records) {
            if (listed.names.count(made.name) == 0) {
                forget(made.name);
            }
        }
    }
    if (changed_) {
        write();
    }
}

void VerifiedFiles::record(JournalRecord made) {
    forgotten_.erase(made.name);
    added_.push_back(std::move(made));
    changed_ = true;
}

void VerifiedFiles::forget(const std::string& name) {
    if (journal_.find(name) != nullptr || !added_.empty()) {
        forgotten_.insert(name);
        changed_ = true;
    }
}

// journal_ becomes what it held, less the names forgotten, with the
// records made since: one merge of two sorted lists.
void VerifiedFiles::write() {
    std::vector<JournalRecord> latest = latestByName(std::move(added_));
    added_.clear();
    std::vector<JournalRecord> merged;
    merged.reserve(journal_.records.size() + latest.size());
    auto old = journal_.records.begin();
    for (JournalRecord& made : latest) {
        for (; old != journal_.records.end() && old->name < made.name; ++old) {
            if (forgotten_.count(old->name) == 0) {
                merged.push_back(std::move(*old));
            }
        }
        if (old != journal_.records.end() && old->name == made.name) {
            ++old;
        }
        if (forgotten_.count(made.name) == 0) {
            merged.push_back(std::move(made));
        }
    }
    for (; old != journal_.records.end(); ++old) {
        if (forgotten_.count(old->name) == 0) {
            merged.push_back(std::move(*old));
        }
    }
    journal_.records = std::move(merged);
    journal_.folder = folder_;
    forgotten_.clear();
    changed_ = false;
    lastWritten_ = std::chrono::steady_clock::now();
    if (!writeVerificationJournal(journal_, settings_.journalPath) && !writeFailureLogged_) {
        appendLog("Unable to write " + settings_.journalPath);
        writeFailureLogged_ = true;
    }
}
