#pragma once
// The entry check of a pass with the verification journal behind it:
//
//   journal read (empty when missing, damaged or another folder's)
//     ─► each listed entry: the file system's clock read (at most once a
//        second), open, identity ─► the record vouches: current, not read
//        ─► otherwise read and checked as always (length, CRC-32; SHA-256
//        computed too in a keyed pass, and compared by --verify), recorded
//        with the clock reading when current and unchanged during the read
//   each install batch ─► installed files recorded with the identity the
//        batch took of the verified bytes (and their SHA-256 when the
//        install checked it), or forgotten when it has none
//   end of pass ─► records of names no longer listed dropped, written
//
// Each pass also reads again the files checked longest ago (checked a day
// ago or more, oldest first, up to kRereadBytes and kRereadTime), so every
// byte is read again now and then; with verifyAll every file is read.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/manifest.h"
#include "install/dropped_files.h"
#include "install/install_listener.h"
#include "install/verification_journal.h"
#include "pass/kept_chunk_lists.h"

struct VerifiedFilesSettings {
    bool verifyAll = false;
    // Keyed pass: records hold the SHA-256, and only those are trusted.
    bool requireHash = false;
    // Seconds since 1970: when the files are checked.
    std::int64_t now = 0;
    std::string journalPath = workingFiles::kJournal;
    std::string clockProbePath = workingFiles::kClockProbe;
};

class VerifiedFiles final : public InstallListener {
public:
    static constexpr std::uint64_t kRereadBytes = 256ull * 1024 * 1024;
    static constexpr std::chrono::milliseconds kRereadTime{1000};
    static constexpr std::int64_t kRereadAge = 24 * 60 * 60;

    // next: told of every batch first (the state file's record).
    VerifiedFiles(const VerifiedFilesSettings& settings, InstallListener* next);

    // True when the entry's file is current.
    bool isCurrent(const ManifestFields& entry);

    // What was read of the installed copies found stale (read whole and
    // unchanged while read), by name; complete once the checks end.
    const ReadCopies& staleCopies() const { return staleCopies_; }

    void aboutToInstall(const std::vector<InstalledEntry>& files) override;
    void installed(const std::vector<InstalledEntry>& files) override;

    // After the last batch: when the manifest was read whole, only listed
    // names keep a record. Writes the journal.
    void finishPass(const ListedNames& listed);

private:
    void pickRereads();
    std::int64_t clockReading();
    void record(JournalRecord made);
    void forget(const std::string& name);
    void write();

    VerifiedFilesSettings settings_;
    InstallListener* next_;
    FileIdentity folder_;
    bool folderKnown_ = false;
    VerificationJournal journal_;
    // Records made this pass; merged into journal_ when it is written.
    std::vector<JournalRecord> added_;
    std::unordered_set<std::string> forgotten_;
    std::unordered_set<std::string> rereads_;
    ReadCopies staleCopies_;
    std::chrono::steady_clock::duration rereadSpent_{};
    std::chrono::steady_clock::time_point lastWritten_;
    bool changed_ = false;
    bool writeFailureLogged_ = false;
    bool clockRead_ = false;
    std::int64_t clock_ = 0;  // 0: unknown, nothing recorded is trusted
    std::chrono::steady_clock::time_point clockReadAt_;
};
