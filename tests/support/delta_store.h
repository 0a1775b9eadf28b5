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

    // Several files' deltas back to back in one delta file, as a release's
    // one delta file holds them; byDepth: first every delta from each
    // file's newest base (in file order), then from the next, and so on;
    // else each file's deltas together. Each file lists every delta of
    // that delta file (the index format wants a file's deltas contiguous
    // from offset 0): its own under its bases, the others under theirs,
    // which its copies never are.
    struct Shared {
        std::string name;
        std::vector<std::string> bases;  // newest first
        std::string contents;
    };
    void addShared(const std::vector<Shared>& files, bool byDepth);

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
