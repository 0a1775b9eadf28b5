#pragma once
// Which release each mirror serves, and whether they all serve the same:
//
//   each mirror's update.dat (its SHA-256) and release statement (its
//   release number), update.idx and update.delta ─► one MirrorRelease each
//   ─► against the first mirror: another update.dat or release number is a
//   problem (players of that mirror get another release), another index a
//   warning ─► rows of their own, then one line saying the outcome

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "check/site_files.h"

namespace pack {

struct MirrorRelease {
    std::string url;
    bool manifestPresent = false;
    std::string manifestSha256;
    std::optional<std::uint64_t> release;  // from a readable update.release
    std::string indexSha256;               // empty: none served
    std::string deltasSha256;              // empty: none served
};

MirrorRelease mirrorReleaseOf(const std::string& url, const SiteFiles& files);

// The comparison printed as a table of its own and a line of totals; true
// when every mirror serves the first one's release.
bool reportMirrorReleases(const std::vector<MirrorRelease>& mirrors, FILE* out);

}  // namespace pack
