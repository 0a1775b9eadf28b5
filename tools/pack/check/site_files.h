#pragma once
// The small files of an update directory (update.dat, update.release,
// update.dat.sig, update.idx, update.delta) fetched as the updater fetches them, and
// judged: present, not coded, not cached for long, the same as the packed
// directory's when one is given, and consistent with each other (the
// statement covers this update.dat, update.idx and update.delta, and has not
// expired).

#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/caching_headers.h"
#include "transfer/transfer_engine.h"

namespace pack {

struct SiteFile {
    std::string name;
    bool present = false;  // answered 200 with the whole file
    TransferResult result;
    CachingHeaders headers;
    std::string bytes;
};

struct SiteFiles {
    SiteFile manifest;   // update.dat
    SiteFile statement;  // update.release
    SiteFile signature;  // update.dat.sig
    SiteFile index;      // update.idx
    SiteFile deltas;     // update.delta
};

SiteFiles fetchSiteFiles(TransferEngine& engine, const std::string& siteUrl);

// Status, coding and caching of each; a missing update.dat is a problem,
// the others may be absent.
void judgeSiteFiles(const SiteFiles& files, CheckReport& report);

// Each file against the one in localDir: both there and the same, or both
// absent.
void compareWithLocal(const SiteFiles& files, const std::string& localDir, CheckReport& report);

// The statement against the manifest and index beside it, its expiry, and
// the legacy signature's presence. workFolder holds the files the format
// readers take by path.
void judgeStatement(const SiteFiles& files, const std::string& workFolder, CheckReport& report);

}  // namespace pack
