#pragma once
// The one delta file of a release: every delta of the release, each once,
// in sections by how far back its base is, and within a section in the
// order the updater takes files (update.dat's), so a player whose files are
// all at one earlier release finds its deltas side by side.
//
//   each file's deltas, in update.dat order (frames staged by delta_writer,
//     or slices of an earlier delta file for a file carried forward), with
//     the section of each ─► section 1, then 2, ... up to the depth: each
//     frame read, checked against its SHA-256, appended (a frame already
//     placed for another file is not written again) ─► staged file
//     ─► update.deltas/<its SHA-256> ─► DeltaIndex entries pointing into it

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/delta_index.h"

namespace pack {

class FrameSource;
class FrameSink;

class ReleaseDeltaFile {
public:
    // Adds one file's deltas (files in update.dat order). Entry's offsets
    // are where each frame lies in sourcePath now; sections[i] is how many
    // releases back delta i's base is (1: the previous release). A carried
    // file's frames that no longer read as listed are left out; a fresh
    // file's are an error when written. Added again right after (an
    // unchanged file's carried deltas, then those made for it now), the
    // same name gets both sets, which must not share a base.
    void add(std::string name, DeltaFile entry, std::string sourcePath, std::vector<std::size_t> sections,
             bool carried);

    // Writes the frames into stagedPath (a new file in folder's file
    // system), renames it to folder/<its SHA-256> (folder already there)
    // and adds each file with a delta left to index. Nothing is written when
    // no delta is left. False with error set on failure.
    bool write(const std::string& stagedPath, const std::string& folder, DeltaIndex& index, std::string& error);

    // After write: the delta file's name (empty when none) and length, and
    // how many frames of carried files went into it.
    const std::string& name() const { return name_; }
    std::uint64_t length() const { return length_; }
    std::size_t carriedDeltas() const { return carriedDeltas_; }

private:
    // Deltas of one file that lie in one source.
    struct Part {
        DeltaFile entry;
        std::string sourcePath;
        std::vector<std::size_t> sections;
        bool carried = false;
    };
    struct Planned {
        std::string name;
        std::vector<Part> parts;
        std::vector<IndexedDelta> placed;  // offsets in the release's delta file
    };

    // Appends the deltas of section that file's part holds to sink.
    bool placeSection(Planned& file, const Part& part, std::size_t section, FrameSource& source, FrameSink& sink,
                      std::string& error);

    std::vector<Planned> files_;
    std::size_t lastSection_ = 0;
    std::string name_;
    std::uint64_t length_ = 0;
    std::size_t carriedDeltas_ = 0;
};

}  // namespace pack
