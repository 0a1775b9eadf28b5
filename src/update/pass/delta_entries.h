#pragma once
// The stale files a pass rebuilds from binary deltas, beside the chunked
// and the whole-file transfers on the same engine:
//
//   stale entries the delta index lists as this release's version
//     ─► the installed copy read once (length, CRC-32, SHA-256) ─► the
//        delta whose base it is exactly; none ─► refused before anything is
//        fetched (logged once), chunks or whole as before
//     ─► taken when it is fewer bytes than the chunks' plan and the whole
//        file (the chunk plan waits, parked, meanwhile)
//     ─► one single range of its update.deltas/ file, staged (resumed
//        across runs), a 200 answer's slice taken (delta_sink.h)
//     ─► rebuilt into the staging area (chunks/delta_entry.h)
//     ─► entry verdict, as for a whole file (length, CRC-32, SHA-256)
//     ─► install batch
//   any refusal ─► logged once, that file by its chunks or whole
//
// A rerun finds the staged delta bytes and asks only for the rest; the new
// file is rebuilt whole every time, and only a verified one is installed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/delta_index.h"
#include "install/install_batch.h"
#include "install/staging_area.h"
#include "pass/chunked_entries.h"
#include "pass/pass_progress.h"
#include "pass/request_ids.h"
#include "pass/stale_entry.h"
#include "transfer/transfer_engine.h"

// The stale entry may be rebuilt from a delta: its line has the SHA-256 a
// delta's output must match, and an installed copy exists to apply it to.
bool mayGoByDelta(const StaleEntry& entry);

// What the pass loop must act on.
struct DeltaOutcome {
    enum class Kind {
        FileDone,  // a file rebuilt and verified: count its bytes as done
        Install,   // the verified file for the install batch
        FallBack,  // the delta was not used: by its chunks or whole after all
    };
    Kind kind = Kind::FileDone;
    std::size_t entry = 0;
    VerifiedFile file;               // Install
    std::uint64_t plannedBytes = 0;  // FileDone, FallBack
    std::uint64_t fetchedBytes = 0;  // FallBack: delta bytes that came before
};

class DeltaEntries {
public:
    // Chooses at once (reading the installed copies concerned), weighing
    // each delta against what chunked would fetch; without an index nothing
    // is taken. The caller parks the chunk plans of the entries taken.
    DeltaEntries(TransferEngine& engine, RequestIds& ids, const StagingArea& staging,
                 const std::vector<StaleEntry>& entries, const StaleEntrySettings& pass,
                 const ChunkedEntries& chunked);
    ~DeltaEntries();
    DeltaEntries(const DeltaEntries&) = delete;
    DeltaEntries& operator=(const DeltaEntries&) = delete;

    // The entry goes by delta unless a FallBack outcome says otherwise.
    bool takes(std::size_t entry) const { return jobOf_.count(entry) != 0; }
    // The delta bytes still to fetch for it.
    std::uint64_t bytesToFetch(std::size_t entry) const;
    // The entries it took, in manifest order.
    std::vector<std::size_t> taken() const;

    // Takes the result of one of its own requests; false for any other.
    bool handle(const TransferResult& result);

    // Starts requests, rebuilds what arrived and says what the loop must do.
    std::vector<DeltaOutcome> advance();

    bool hasWork() const { return workPending_; }
    bool idle() const;
    std::size_t unfinished() const;

    void addInFlight(std::vector<FileInFlight>& files) const;

    // Keeps the staged delta bytes of files that neither were rebuilt nor
    // went another way, for a rerun.
    void keepUnfinished(StagingArea& staging) const;

private:
    struct Job;

    void choose(const std::vector<StaleEntry>& entries, const DeltaIndex& index, const ChunkedEntries& chunked);
    void request();
    bool start(std::size_t index);
    bool retry(const TransferResult& result, Job& job);
    void rebuild(std::size_t index, std::vector<DeltaOutcome>& outcomes);
    void fallBack(std::size_t index, const std::string& reason, std::vector<DeltaOutcome>& outcomes);

    TransferEngine& engine_;
    RequestIds& ids_;
    const StagingArea& staging_;
    const StaleEntrySettings& pass_;
    std::vector<Job> jobs_;
    std::map<std::size_t, std::size_t> jobOf_;     // entry -> job
    std::map<std::uint64_t, std::size_t> requests_;  // in flight: request id -> job
    std::size_t nextToStart_ = 0;
    std::vector<std::size_t> arrived_;                         // to rebuild
    std::vector<std::pair<std::size_t, std::string>> failed_;  // to fall back
    bool workPending_ = false;
};
