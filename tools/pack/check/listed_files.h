#pragma once
// update.dat as the updater reads it, line by line from the file served:
//
//   each line ─► too long (skipped), not an entry, a name refused, a
//     negative size ─► a problem row each
//   every entry ─► counted against the updater's entry limit; past it the
//     manifest is refused whole, as every updater refuses it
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
    std::size_t entries = 0;  // entry lines read (up to one past the limit)
    bool overEntryLimit = false;  // updaters refuse the manifest whole
};

ListedFiles readListedFiles(const std::string& path, CheckReport& report);

}  // namespace pack
