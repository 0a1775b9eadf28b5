// The staging folder created, a probe file written, flushed and removed;
// a failure becomes one log entry and one message. See writable_folder.h.
#include "pass/writable_folder.h"

#include <cstdio>
#include <string>

#include "base/stdio_file.h"
#include "format/working_files.h"
#include "pass/user_messages.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"

namespace {

// Inside the staging folder, whose leftovers every pass tidies away.
constexpr const char* kProbeName = "write-probe";

bool probeWrites(const std::string& path) {
    FileHandle probe(std::fopen(path.c_str(), "wb"));
    const bool written = probe && std::fputc('q', probe.get()) != EOF && closeFile(probe);
    // A probe a scanner still holds stays for the end of the pass to tidy.
    std::remove(path.c_str());
    return written;
}

void tellFolderNotWritable(const std::string& why) {
    allowFallbackLog();
    appendLog("Game folder not writable: " + why);
    showMessage(folderNotWritableMessage(), kUpdatingErrorCaption);
}

}  // namespace

bool prepareWritableStaging(StagingArea& staging) {
    if (!staging.prepare()) {
        tellFolderNotWritable(std::string("unable to create the folder ") + staging.folder());
        return false;
    }
    const std::string probe = staging.folder() + "/" + kProbeName;
    if (!probeWrites(probe)) {
        tellFolderNotWritable("unable to write " + probe);
        return false;
    }
    return true;
}
