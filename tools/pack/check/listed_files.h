#pragma once
// update.dat as the updater reads it, line by line from the file served:
//
//   every line that is not empty ─► counted against the updater's entry
//     limit; past it the manifest is refused whole, as every updater
//     refuses it
//   each line ─► too long (skipped), not an entry, sizes in full that
//     disagree (trueSizesOf), a name refused ─► a problem row each
//   the entries kept ─► the files to check (a name listed again once)
//
// Memory grows with the entries kept, so with at most the entry limit.

#include <cstddef>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/served_files.h"

namespace pack {

struct ListedFiles {
    std::vector<ListedFile> files;
    std::size_t entries = 0;  // lines that are not empty (up to one past the limit)
    bool overEntryLimit = false;  // updaters refuse the manifest whole
};

ListedFiles readListedFiles(const std::string& path, CheckReport& report);

}  // namespace pack
