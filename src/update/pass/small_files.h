#pragma once
// The small files of the update directory, each fetched whole into a file
// of its own while the pass waits on it: update.dat, update.release,
// update.idx and update.delta.
//
//   url ─► file sink (capped; one that cannot be created: logged, failed)
//     ─► one request (its id from request_ids.h)
//     on the shared engine, within the manifest's time budget ─► arrived,
//     failed (logged) or cut off at its cap (logged, removed)
//   a failed try ─► the retry policy, within the budget ─► tried again
//   results of other transfers that end meanwhile ─► kept for their owner
//
// Each try of one of them must connect, and its answer begin, within
// kManifestTry; a file is tried again only while that try still ends
// within kManifestBudget of its first. Three tries that each run out end
// at about 15 s, with room for scheduling delays. Whatever the server
// sends, and however slowly, the file is in or given up kManifestWhole
// after its first try. A file several mirrors serve shares that one
// budget: a failed try goes on at once with the next mirror, and after the
// last one the retry policy's pause leads back to the first, so every
// mirror dead costs what one dead server costs.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pass/request_ids.h"
#include "pass/user_messages.h"
#include "transfer/transfer_engine.h"
#include "transfer/try_budget.h"

enum class WholeFetch { Arrived, Failed, CutOff };

class SmallFiles {
public:
    static constexpr std::chrono::seconds kManifestTry{4};
    static constexpr std::chrono::seconds kManifestBudget{16};
    static constexpr std::chrono::seconds kManifestWhole{45};

    SmallFiles(TransferEngine& engine, RequestIds& ids) : engine_(engine), ids_(ids) {}

    // The status line while a fetch connects (it names the channel).
    void setConnectingStatus(std::string text) { connectingStatus_ = std::move(text); }

    // Fetches url whole into the file path, at most cap bytes; a failure
    // that stays is logged (a 404 only unless missingIsNormal). The status
    // line says it connects, then names the file. An answer longer than cap
    // is cut off at once, logged with the cap, and what came of it removed.
    // Results of other transfers still in flight go to others (dropped when
    // null).
    WholeFetch fetch(const std::string& url, const std::string& path, std::uint64_t cap,
                     bool missingIsNormal = false, std::vector<TransferResult>* others = nullptr);

    // The same for one file at any of urls (its URL on each mirror, in
    // order of preference); answeredBy: the index of the one that answered
    // (or was tried last).
    WholeFetch fetchAny(const std::vector<std::string>& urls, const std::string& path, std::uint64_t cap,
                        std::size_t& answeredBy, bool missingIsNormal = false,
                        std::vector<TransferResult>* others = nullptr);

private:
    bool tryAgain(TransferRequest& request, const TransferResult& result, const std::vector<std::string>& urls,
                  std::size_t& at, int& failed, const TryBudget& budget);
    TransferResult waitFor(std::uint64_t id, const std::string& path, std::vector<TransferResult>* others);
    void showProgress(const std::string& name) const;

    TransferEngine& engine_;
    RequestIds& ids_;
    std::string connectingStatus_ = kConnectingStatus;
};
