#pragma once
// The small files of an update directory (update.dat, update.release,
// update.dat.sig, update.idx, update.delta) fetched as the updater fetches
// them, each streamed into a file of the work folder up to the cap an
// updater holds it to, and judged: present, within that cap, not coded, not
// cached for long, the same as the packed directory's when one is given, and
// consistent with each other (the statement covers this update.dat,
// update.idx and update.delta, and has not expired). No answer is held in
// memory, so endless ones cost a cap's worth of disk each, never memory.

#include <cstdint>
#include <string>
#include <vector>

#include "check/caching_headers.h"
#include "check/check_report.h"
#include "transfer/transfer_engine.h"

namespace pack {

struct SiteFile {
    std::string name;
    std::uint64_t cap = 0;  // the most of it an updater fetches
    bool present = false;   // answered 200 with the whole file, within the cap
    bool overCap = false;   // more came than the cap: updaters cut it off there
    TransferResult result;
    CachingHeaders headers;
    std::string path;  // its bytes as served, in the work folder
    std::uint64_t size = 0;
};

struct SiteFiles {
    SiteFile manifest;   // update.dat
    SiteFile statement;  // update.release
    SiteFile signature;  // update.dat.sig
    SiteFile index;      // update.idx
    SiteFile deltas;     // update.delta
};

// workFolder receives the files, under their own names.
SiteFiles fetchSiteFiles(TransferEngine& engine, const std::string& siteUrl, const std::string& workFolder);

// Status, cap, coding and caching of each; a missing update.dat is a
// problem, the others may be absent.
void judgeSiteFiles(const SiteFiles& files, CheckReport& report);

// Each file against the one in localDir: both there and the same, or both
// absent.
void compareWithLocal(const SiteFiles& files, const std::string& localDir, CheckReport& report);

// The statement against the manifest and index beside it, its expiry, and
// the legacy signature's presence.
void judgeStatement(const SiteFiles& files, CheckReport& report);

// True when both files open and hold the same bytes, read piece by piece.
bool sameFileBytes(const std::string& a, const std::string& b);

}  // namespace pack
