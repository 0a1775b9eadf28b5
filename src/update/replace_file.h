#pragma once
// Puts a verified file in place of an installed one in a single atomic step,
// so the installed name always holds either the old or the new contents.

#include <string>

enum class ReplaceResult {
    Replaced,
    // The installed file cannot be replaced: held open, read-only, or a
    // folder in its place. The old file is untouched.
    InUse,
    // Any other failure; the old file is untouched.
    Failed,
};

// Flushes source to disk, then renames it over target (creating target's
// folders inside the working directory when they are missing).
ReplaceResult replaceInstalledFile(const std::string& source, const std::string& target);
