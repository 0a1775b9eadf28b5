#pragma once
// A keyed pass's look at the other mirrors' release statements while its
// manifest comes, so a lagging mirror listed first is found:
//
//   every mirror but the first ─► its update.release, one try each, all at
//   once on the pass's engine (the manifest's try limits) ─► results handed
//   over by the fetches that meet them (small_files.h) ─► finish: the rest
//   waited for ─► each read as a statement of the pass's channel
//
// A probe that fails only leaves its mirror unknown: it is looked at again
// if the pass ever turns to it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/release_statement.h"
#include "pass/mirror_list.h"
#include "pass/request_ids.h"
#include "transfer/file_sink.h"
#include "transfer/transfer_engine.h"

class MirrorProbes {
public:
    MirrorProbes(TransferEngine& engine, RequestIds& ids) : engine_(engine), ids_(ids) {}
    ~MirrorProbes();
    MirrorProbes(const MirrorProbes&) = delete;
    MirrorProbes& operator=(const MirrorProbes&) = delete;

    // Starts the probes of mirrors 1 and up.
    void start(const MirrorList& mirrors);
    // Takes the results that end probes out of results.
    void take(std::vector<TransferResult>& results);
    // Waits for the probes still running, then reads each statement.
    void finish(const std::string& channel);

    // The statement mirror at serves, verified; nothing when unknown.
    std::optional<ReleaseStatement> statementOf(std::size_t at) const;

private:
    struct Probe {
        std::size_t mirror = 0;
        std::uint64_t id = 0;
        std::string path;
        std::unique_ptr<FileSink> sink;
        bool ended = false;
        bool arrived = false;
        std::optional<ReleaseStatement> statement;
    };

    bool running() const;

    TransferEngine& engine_;
    RequestIds& ids_;
    std::vector<Probe> probes_;
};
