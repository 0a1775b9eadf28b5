#pragma once
// The delta side of an update directory, laid out as the publisher lays it
// out: for a changed file, its deltas from earlier versions back to back in
// update.deltas/<SHA-256 of those bytes>, and update.delta listing the new
// version and each delta's base and place. The manifest line gains the
// SHA-256 a delta's output must match. Tests change the index or the delta
// files before writing to make them lie.

#include <string>
#include <vector>

#include "format/delta_index.h"
#include "support/update_directory.h"

class DeltaStore {
public:
    explicit DeltaStore(UpdateDirectory& site) : site_(site) {}

    // Deltas from each base (newest first) to contents, written as the
    // file's delta file; the listed entry gains its SHA-256 field. The
    // returned entry may be edited until write().
    DeltaFile& add(const std::string& name, const std::vector<std::string>& bases, const std::string& contents);

    DeltaIndex& index() { return index_; }
    // The bytes of the delta file add() wrote for name.
    std::string deltaBytes(const std::string& name) const;
    // Replaces the bytes of name's delta file (its name stays).
    void putDeltaBytes(const std::string& name, const std::string& bytes) const;

    // Writes root/update.delta through the index writer.
    void write() const;
    std::string indexText() const;

private:
    UpdateDirectory& site_;
    DeltaIndex index_;
};

// The version of contents as a delta index names it.
FileVersion versionOf(const std::string& contents);
// One delta from base to target, as the publisher makes it.
std::string deltaOf(const std::string& base, const std::string& target);
