#pragma once
// Removes what a release dropped, at the end of a pass whose manifest was
// read whole:
//
//   each recorded file no longer listed ─► removed when it still has the
//     recorded length and CRC-32 (and removal is on), then its folders the
//     updater made while they are empty ─► its record dropped either way
//     (kept only when the removal itself failed, to try again next pass)
//     ─► the state file written if it changed

#include <cstddef>
#include <set>
#include <string>

#include "install/install_record.h"

// What a pass's manifest listed, as far as dropped files go.
struct ListedNames {
    // The first field of every line, entry or not.
    std::set<std::string> names;
    // Lines taken as entries.
    std::size_t entries = 0;
    // It arrived in full and every line was read.
    bool complete = true;
};

// After the last batch: handles the records of names no longer listed
// (removing the files only when removeDropped) and writes the state if it
// changed. Does nothing unless the manifest was read whole and listed an
// entry.
void settleDroppedFiles(InstallRecord& record, const ListedNames& listed, bool removeDropped);
