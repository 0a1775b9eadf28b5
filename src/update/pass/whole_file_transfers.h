#pragma once
// The stale entries fetched as one zlib stream each, many at a time on the
// same engine:
//
//   start: staging (resume offset) ─► entry sink ─► request (its id from
//        request_ids.h, kept across its retries)
//   failed: retry policy ─► again from where the bytes stopped, or ended
//   ended: bytes a cut-off run left that do not verify ─► once more from 0
//        ─► entry verdict (its log lines) ─► verified file for the pass
//                                         └► or staging kept (resumable) / dropped
//
// What ended goes back to the pass, which installs it and counts progress.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/install_batch.h"
#include "install/staging_area.h"
#include "pass/entry_sink.h"
#include "pass/pass_progress.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

// An entry whose transfer is over, installed or not.
struct EndedEntry {
    std::uint64_t packedSize = 0;
    std::optional<VerifiedFile> verified;  // the file passed every check
};

class WholeFileTransfers {
public:
    WholeFileTransfers(TransferEngine& engine, RequestIds& ids, StagingArea& staging,
                       const StaleEntrySettings& pass);

    std::size_t size() const { return jobs_.size(); }
    bool empty() const { return jobs_.empty(); }
    // An entry of that name is in flight.
    bool inFlightUnder(const std::string& name) const;

    // Starts the entry at its position in the manifest's stale entries;
    // what ended at once (a cut-off run had fetched every byte, or the new
    // file cannot be written).
    std::optional<EndedEntry> start(std::size_t at, const StaleEntry& entry);
    // Takes the result of one of its requests; what ended, if anything did.
    std::optional<EndedEntry> handle(const TransferResult& result);

    void addInFlight(std::vector<FileInFlight>& files) const;

    // Ends every entry without a verdict, quietly: its staged bytes kept
    // where a resume may use them. Only once the engine has dropped their
    // requests. Returns how many there were.
    std::size_t leaveAll();

private:
    struct Job {
        const StaleEntry* entry = nullptr;
        EntryFiles files;
        std::unique_ptr<EntrySink> sink;
        std::uint64_t requestId = 0;
        int failedAttempts = 0;
        // This attempt continues bytes a cut-off run left.
        bool resumedFromStaging = false;
        TransferClock::time_point startedAt;
    };

    bool retry(Job& job, const TransferResult& result);
    std::optional<EndedEntry> ended(std::size_t at, Job& job, const TransferResult* result);
    bool resumeFailed(const Job& job, const EntryResult& bytes) const;
    bool fetchAgainFromStart(Job& job);
    EndedEntry settle(std::size_t at, Job& job, const EntryResult& bytes, bool transferred);
    void keepOrDrop(Job& job, const EntryResult& bytes, bool transferred);
    void forget(std::size_t at, Job& job);

    TransferEngine& engine_;
    RequestIds& ids_;
    StagingArea& staging_;
    const StaleEntrySettings& pass_;
    std::map<std::size_t, Job> jobs_;                    // by entry position
    std::map<std::uint64_t, std::size_t> entryOfRequest_;  // request id -> entry position
};
