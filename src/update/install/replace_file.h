#pragma once
// Puts a verified file in place of an installed one in a single atomic step,
// so the installed name always holds either the old or the new contents.

#include <string>
#include <vector>

enum class ReplaceResult {
    Replaced,
    // The installed file cannot be replaced: held open, read-only, or a
    // folder in its place. The old file is untouched.
    InUse,
    // Any other failure; the old file is untouched.
    Failed,
};

// The steps of putting new files in place, apart so that many files take
// few flushes: first every new file to disk, then each rename, then each
// touched folder (see install_batch.h for why in this order).

// Makes the contents of every file named durable. False when one failed.
bool flushFilesToDisk(const std::vector<std::string>& paths);

// Renames source over target (creating target's folders inside the working
// directory when they are missing). No flush. On Windows a rename another
// program's handle blocks is tried again for about 2 s (held_file_retry.h)
// before it counts as InUse.
ReplaceResult moveIntoPlace(const std::string& source, const std::string& target);

// Removes an installed file (one a release dropped). On Windows a file
// another program holds for a moment is tried again, as by moveIntoPlace.
bool removeInstalledFile(const std::string& path);

// moveIntoPlace for target the running program's own executable (see
// running_program.h). Where a running image cannot be renamed over
// (Windows), the running file is moved to aside (an older aside removed
// first when possible) and source to target right after, both written
// through; when the second move fails the aside is moved back. Between the
// two moves target names no file. Where it can (Linux), a plain rename,
// source taking the running file's permission bits so it stays startable.
ReplaceResult replaceRunningProgram(const std::string& source, const std::string& target,
                                    const std::string& aside);

// Makes the renames into these targets' folders durable (each folder once).
void flushFoldersOf(const std::vector<std::string>& targets);
