#pragma once
// The installed copies a pass may rebuild from deltas, each read for what a
// delta's base names (length, CRC-32, SHA-256), by a few threads at once:
// the choice of deltas waits on these reads before the first delta is
// asked for, and a patch names thousands of files.
//
//   (installed name, the delta index's listing of it) ─► the next free
//     reader: opened, its length against the listed bases' (none of that
//     length: the length alone, nothing read), else read whole once
//     ─► the versions, in the order asked
//
// A copy that does not open or fails a read is empty: nothing to rebuild
// from.

#include <optional>
#include <string>
#include <vector>

#include "format/delta_index.h"

struct InstalledCopy {
    std::string name;
    const DeltaFile* listing = nullptr;
};

std::vector<std::optional<FileVersion>> readInstalledVersions(const std::vector<InstalledCopy>& copies);
