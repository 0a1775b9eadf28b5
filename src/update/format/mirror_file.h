#pragma once
// The mirror list an update directory may carry, update.mirrors, so that
// a studio adds a mirror without shipping a new updater:
//
//   publisher: base URLs ─► one per line ─► update.mirrors, covered by the
//   signed statement ─► a keyed updater: fetched, checked against the
//   statement, each URL screened as QUORVEL_SITE_URL's are, kept in
//   .quorvel/mirrors for the next passes
//
// Text, LF lines, each the base URL of an update directory (its channels
// below it, as for QUORVEL_SITE_URL), at most kMaxMirrorListSize bytes.

#include <cstddef>
#include <string>
#include <vector>

inline constexpr const char* kMirrorListName = "update.mirrors";
inline constexpr std::size_t kMaxMirrorListSize = 4096;

// The file's text for urls, in order.
std::string mirrorListText(const std::vector<std::string>& urls);
