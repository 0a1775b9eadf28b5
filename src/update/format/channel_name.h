#pragma once
// Release channels of an update directory: a name from a command line
// checked strictly, then the folder it selects under every mirror:
//
//   "--channel beta" ─► isValidChannelName ─► "channels/beta/" below each
//   update directory; no name: the directory itself, as always
//
// Used by the updater (its base URLs, its log) and by the publisher (the
// folder it packs into, the statement it signs).

#include <cstddef>
#include <string>
#include <string_view>

namespace channels {
// A name is 1 to kMaxNameLength bytes of a-z, 0-9, '-' and '_', beginning
// with a letter or digit: safe in a URL, a file name on every system and a
// statement line, with no case to fold.
inline constexpr std::size_t kMaxNameLength = 32;
inline constexpr const char* kFolder = "channels/";
}  // namespace channels

bool isValidChannelName(std::string_view name);

// "channels/NAME/" for a named channel; empty for the default one (empty
// name). The name must be valid.
std::string channelFolder(const std::string& name);

// The channel as told in logs: its name, or "default".
std::string channelLabel(const std::string& name);
