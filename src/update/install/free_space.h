#pragma once
// How much the current user may still write on the volume that holds a
// folder, for the pass to tell before staging whether a release fits.

#include <cstdint>
#include <optional>
#include <string>

// Bytes available to this user (quotas and reserved blocks counted out);
// nothing when the system cannot tell.
std::optional<std::uint64_t> freeSpaceOf(const std::string& folder);
