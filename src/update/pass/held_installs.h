#pragma once
// Verified files held back from the install batch while an assembly still
// reads the installed copy they replace, so a file renamed or moved into
// another in the same release is copied, not fetched:
//
//   chunk job planned ─► its sources counted as read
//   verified file whose installed copy is still read ─► held
//   job ended ─► its sources no longer read ─► the held files nobody reads
//     any more handed back, in the order they were held

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "install/install_batch.h"

class HeldInstalls {
public:
    // sources: the installed files the chunk plans copy from.
    void setSources(const std::vector<std::string>& sources);

    void startReading(const std::vector<std::uint32_t>& sources);
    // The files held that may go into the install batch now.
    std::vector<VerifiedFile> stopReading(const std::vector<std::uint32_t>& sources);

    // True when the file was held: an assembly still reads its installed copy.
    bool hold(const VerifiedFile& file);
    bool empty() const { return held_.empty(); }

private:
    bool read(const std::string& name) const;

    std::vector<int> readers_;  // unfinished jobs reading each source
    std::map<std::string, std::uint32_t> sourceByName_;
    std::vector<VerifiedFile> held_;
};
