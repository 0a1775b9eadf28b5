#pragma once
// The deltas of one pack run (--delta-depth K): before the commit, for
// each file packed anew, deltas from its versions 1, 2, 3, 4, 6, 8, 12 and
// 16 releases back, up to K (spaced, so a player far behind finds a delta
// at about 2 log2 K deltas a file, not K), and for each unchanged file the
// deltas it had that still reach a kept version, all placed in the
// release's one delta file in OUT_DIR/update.deltas/, and the update.delta
// that lists them; after the commit, the release just written kept as the
// newest of those versions.
//
//   packFiles ─► changed files ─► DeltaBases::spacedVersionsOf
//     ─► unpackVersion (and the update directory's current packed copy,
//     the previous release, when the kept versions do not hold it)
//     ─► one at a time ─► FileDeltas ─► staged frames + entry
//   unchanged files ─► the previous update.delta's entry ─► its frames
//     where they lie in an earlier delta file; a spaced base no earlier run
//     saw at a spaced distance (six back now, five the run before) ─► made
//     now, as for a changed file
//   both, in update.dat order, with how far back each base is
//     ─► ReleaseDeltaFile ─► update.deltas/<sha256> + DeltaIndex
//     ─► UpdateDirectory::commit ─► update.delta
//   commit done ─► every packed copy ─► DeltaBases::keep ─► commit

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/delta_index.h"
#include "pack/delta_bases.h"
#include "pack/delta_writer.h"
#include "pack/manifest_file.h"
#include "pack/pack_job.h"
#include "pack/release_delta_file.h"
#include "pack/release_scan.h"

namespace pack {

class ReleaseDeltas {
public:
    ReleaseDeltas(std::string basesFolder, std::size_t depth);

    // Reads the kept versions, and the update.delta of the previous run in
    // outDir (an unreadable one reads as none); previous is the update.dat
    // the directory holds now. False with error set when the list of kept
    // versions is damaged.
    bool open(const std::string& outDir, const PreviousManifest& previous, std::string& error);

    // Writes the deltas of the files packed anew (files and packed in the
    // same order, update.dat's), jobs files at a time; an unchanged file
    // keeps those of its previous deltas whose bases are still kept, copied,
    // and gets the ones its spaced bases lack. All go into one delta file. False with error set on the first failure.
    bool write(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
               const std::string& outDir, const std::string& stagingDir, unsigned jobs, std::string& error);

    const DeltaIndex& index() const { return index_; }

    // One line per kept version that no longer unpacks to what it was,
    // so the file got no delta from it.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Keeps the committed release's packed copies as its versions.
    bool keep(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
              const std::string& outDir, std::string& error);

    // "; N deltas for M files, B MB, made in S s" for the summary line
    // (B: the release's delta file; S: the time spent making deltas, part
    // of the run's time), and ", C carried forward" when some were.
    std::string summary() const;

private:
    // Hands one base's bytes and version on, one at a time.
    using BaseTaker = std::function<bool(const std::string& bytes, const FileVersion& version)>;
    // One file whose deltas are made in this run: a changed file from all
    // its spaced bases, an unchanged one only from those in only.
    struct DeltaJob {
        std::size_t index = 0;  // in update.dat order
        const ReleaseFile* file = nullptr;
        const PackedFile* packed = nullptr;
        std::string framesPath;
        std::vector<KeptVersion> only;
    };
    // An unchanged file's deltas: those of its previous deltas whose bases
    // are still kept, as they lie in their earlier delta file, and the
    // spaced bases no earlier run could make one from (made now).
    struct UnchangedDeltas {
        std::optional<DeltaFile> carried;
        std::vector<KeptVersion> missing;
    };
    UnchangedDeltas unchangedDeltas(const std::string& name, const FileVersion& version) const;
    // Name's kept versions a spaced distance back within the depth.
    std::vector<KeptVersion> spacedBasesOf(const std::string& name) const;
    // Of those, the ones none of the runs since current came saw at a
    // spaced distance (they were all one release nearer then).
    std::vector<KeptVersion> untriedBasesOf(const std::string& name, const FileVersion& current) const;
    // How many releases back base is for name: 1 for the previous release.
    std::size_t sectionOf(const std::string& name, const FileVersion& base) const;
    std::vector<std::size_t> sectionsOf(const std::string& name, const DeltaFile& entry) const;
    // Whether the newest kept release is the one update.dat lists now.
    bool newestKeptIsPrevious() const;
    // The jobs of this run, largest file first; unchanged filled by index.
    std::vector<DeltaJob> planJobs(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
                                   const std::string& stagingDir, std::vector<UnchangedDeltas>& unchanged) const;
    // One job's deltas, each base unpacked and its delta made in turn, the frames in
    // job.framesPath; made stays empty when none pays.
    bool makeDeltas(const DeltaJob& job, const std::string& outDir, DeltaBudget& budget,
                    std::optional<DeltaFile>& made, std::string& error);
    // Runs the jobs, workers at a time, into made (by update.dat index).
    bool makeAll(const std::vector<DeltaJob>& jobs, const std::string& outDir, unsigned workers, std::vector<std::optional<DeltaFile>>& made, std::string& error);
    // Hands take the directory's current copy of name when it is the
    // previous release and no kept version.
    bool takeCurrentCopy(const std::string& name, const std::string& outDir,
                         const BaseTaker& take, std::string& error);
    // Unpacks each base of name into take: only's, or else the current
    // copy when it is not kept and the spaced kept versions, newest first.
    bool forEachBase(const std::string& name, const std::string& outDir, const std::vector<KeptVersion>* only,
                     const BaseTaker& take, std::string& error);

    // With no kept release (a new or lost bases folder), the directory's
    // current copies a changed file is made from are kept as the release
    // before this one, so the next runs reach back further.
    bool adoptCurrent_ = false;
    bool adopted_ = false;
    // Kept release k is k + 1 + keptShift_ releases back: 1 when the
    // previous release is not among them (runs without deltas came between).
    std::size_t keptShift_ = 0;
    DeltaBases bases_;
    DeltaIndex previous_;
    const PreviousManifest* manifest_ = nullptr;
    std::size_t depth_;
    DeltaIndex index_;
    std::vector<std::string> warnings_;
    // Guards what the workers share: the adopted versions, the warnings.
    std::mutex mutex_;
    std::size_t deltaCount_ = 0;
    std::size_t carriedCount_ = 0;
    std::uint64_t deltaBytes_ = 0;
    double makingSeconds_ = 0;
};

// Removes the delta files in OUT_DIR/update.deltas that no index in kept
// names (earlier releases' files, whose deltas that are still of use were
// copied forward), then the folder when that leaves it empty. Only names of
// 64 lowercase hex digits are touched. Returns how many were removed;
// failures go to errors.
std::size_t removeUnlistedDeltaFiles(const std::string& outDir, std::initializer_list<const DeltaIndex*> kept,
                                     std::vector<std::string>& errors);

}  // namespace pack
