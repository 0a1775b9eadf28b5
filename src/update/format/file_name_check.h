#pragma once
// Every name from outside (manifest, index, statement, state file) passes
// here before it becomes a path:  name ─► isSafeFileName ─► path, or refused.

#include <string>
#include <string_view>
#include <vector>

// True when a manifest name is a relative path that stays inside the working
// directory and names the same file on every platform. Both '/' and '\' count
// as separators. Rejected: empty names and components, absolute paths, any
// ':' (drive letters, alternate data streams), '.' and '..', control
// characters, Windows device names, components ending in a dot or a space,
// the updater's own working files, and the names of windowsAliasProblem.
bool isSafeFileName(const std::string& name);

// Why a name that is otherwise safe reaches something else on some Windows
// machines only, or empty: a device name current Windows reserves (COM0,
// LPT0; COM and LPT with a superscript digit written in UTF-8, as the UTF-8
// code page reads it), or a first part a volume that makes 8.3 short names
// may resolve to the staging folder (QUORVE~1). The updater refuses these
// names; the publisher warns about them, since they packed and installed
// before Windows reserved them.
std::string windowsAliasProblem(const std::string& name);

// The parts of a name between its separators ('/' or '\'), empty parts
// kept: "a/b\\c" is "a", "b", "c". They view name.
std::vector<std::string_view> fileNameComponents(std::string_view name);
