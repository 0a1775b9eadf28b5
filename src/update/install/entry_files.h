#pragma once
// Where the staging area keeps one entry's work in progress: the packed
// bytes received so far (kept across runs for resume) and the new file.

#include <string>

struct EntryFiles {
    // Empty: the packed bytes are not kept (a small entry restarts instead).
    std::string packedPath;
    std::string outputPath;
};
