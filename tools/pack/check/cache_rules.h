#pragma once
// Caching headers that hurt an update directory: update.dat, update.release
// and update.idx kept by caches for long (players get the old release, or a
// manifest that does not match its statement, long after an upload), and
// packed files or chunks no cache may keep (every player goes to the
// origin). Pure functions of the headers, for a table test.

#include <cstdint>
#include <optional>
#include <string>

#include "check/caching_headers.h"

// A manifest or statement may stay in caches at most this long.
inline constexpr std::int64_t kLongestMetadataCacheSeconds = 300;

// Seconds a shared cache may keep the response, by Cache-Control
// (no-store, private and no-cache: 0, then s-maxage before max-age) or
// else by Expires less Date; nothing when the headers do not say.
std::optional<std::int64_t> sharedCacheSeconds(const CachingHeaders& headers);

// Why this caching of update.dat, update.release or update.idx will hurt;
// empty when it will not.
std::string metadataCachingProblem(const CachingHeaders& headers);

// Why this caching of a packed file or chunk will hurt (no shared cache
// may keep it: no-store or private); empty when it will not.
std::string packedCachingProblem(const CachingHeaders& headers);
