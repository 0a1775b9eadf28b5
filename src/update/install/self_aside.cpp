// The record is one line, the name as the manifest listed it, in the
// staging folder; the repair moves the running program with the same call
// that installs files.
#include "install/self_aside.h"

#include <cstdio>

#include "base/small_file.h"
#include "base/stdio_file.h"
#include "format/file_name_check.h"
#include "format/working_files.h"
#include "install/replace_file.h"
#include "install/running_program.h"
#include "report/dated_log.h"

namespace {

// Longer than any manifest line: a record that long is not ours.
constexpr std::size_t kMaxRecordedName = 64 * 1024;

bool exists(const std::string& path) { return FileHandle(std::fopen(path.c_str(), "rb")) != nullptr; }

}  // namespace

bool recordSelfAsideName(const std::string& name) {
    FileHandle file(std::fopen(workingFiles::kSelfAsideFor, "wb"));
    const bool written = file && std::fwrite(name.data(), 1, name.size(), file.get()) == name.size();
    return closeFile(file) && written && flushFilesToDisk({workingFiles::kSelfAsideFor});
}

void forgetSelfAsideName() { std::remove(workingFiles::kSelfAsideFor); }

void logFailedMoveBack(const std::string& name, const std::string& aside, unsigned long moveInError,
                       unsigned long moveBackError) {
    appendLog("Unable to replace " + name + ": the running updater was moved to " + aside +
              ", the new one could not take its name (error " + std::to_string(moveInError) +
              ") and moving it back failed (error " + std::to_string(moveBackError) + "), so " + name +
              " names no file until " + aside + " is run");
}

void tidySelfAside() {
    if (!isRunningProgram(workingFiles::kSelfAside)) {
        // Still locked while an earlier updater runs from it: then it
        // stays, and so does the name it may need.
        std::remove(workingFiles::kSelfAside);
        if (!exists(workingFiles::kSelfAside)) {
            forgetSelfAsideName();
        }
        return;
    }
    std::string name;
    if (!readSmallFile(workingFiles::kSelfAsideFor, kMaxRecordedName, name) || !isSafeFileName(name) ||
        exists(name)) {
        return;
    }
    if (moveIntoPlace(workingFiles::kSelfAside, name) != ReplaceResult::Replaced) {
        appendLog("Unable to restore " + name + " from " + workingFiles::kSelfAside);
        return;
    }
    // Until the move is on disk a power cut may empty the name again: the
    // record stays for the next run then.
    if (flushFoldersOf({name})) {
        forgetSelfAsideName();
    }
    appendLog("Restored " + name + " from " + workingFiles::kSelfAside);
}
