#pragma once
// Every name from outside (manifest, index, statement, state file) passes
// here before it becomes a path:  name ─► isSafeFileName ─► path, or refused.

#include <string>

// True when a manifest name is a relative path that stays inside the working
// directory and names the same file on every platform. Both '/' and '\' count
// as separators. Rejected: empty names and components, absolute paths, any
// ':' (drive letters, alternate data streams), '.' and '..', control
// characters, Windows device names, components ending in a dot or a space,
// and the updater's own working files.
bool isSafeFileName(const std::string& name);
