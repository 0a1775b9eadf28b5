#pragma once
// The deltas of one changed file: from each earlier version kept for it to
// the new version, staged back to back in one file, and the entry
// update.delta will list for them once the release's delta file places
// them (release_delta_file.h).
//
//   new version (unpacked file, its size, CRC-32 and SHA-256 as the pack
//   run read them) ─► FileDeltas: read once, size and CRC-32 checked
//   each base's bytes and version, as the caller unpacked them, one at a
//   time ─► addBase: skipped when it repeats one, or is the new version
//     ─► this thread's DeltaCompressor (its output capped at what the
//        whole packed file costs) ─► the frame appended when it pays
//   stage ─► frames back to back ─► the staged file ─► DeltaFile entry
//     (offsets in the staged file, no delta file named yet)
//
// Memory while one file's deltas are made: the new version, the caller's
// one base, the frames kept so far, and the thread's zstd context and
// output buffer (at most the packed file's size). A FileDeltas holds that
// much of the run's DeltaBudget (the thread's kept context counted, and
// freed first when it is far larger than this file needs, or when the
// worker has to wait for room)
// while it lives, so the workers together stay within it (a file larger
// than the whole budget runs alone).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "format/delta_index.h"

namespace pack {

struct DeltaTarget {
    // The unpacked new version, and what the pack run read from it.
    std::string newPath;
    FileVersion version;
    // A delta this long or longer saves nothing over the whole packed file.
    std::uint64_t usefulBelow = 0;
    int level = 0;
};

// About how many bytes the deltas of target hold at once, its bases taken
// to be its size: both versions, the frames and its output (at most
// target.usefulBelow), besides zstd's tables for a window spanning both.
std::uint64_t deltaBuffersOf(const DeltaTarget& target);

// The memory the delta workers of one run may hold at once.
class DeltaBudget {
public:
    // The budget of jobs workers: kPerJob each.
    static constexpr std::uint64_t kPerJob = std::uint64_t{48} << 20;
    explicit DeltaBudget(std::uint64_t bytes) : capacity_(bytes) {}

    // Holds bytes when they fit beside what the others hold, or nobody
    // holds anything, and nobody waits; false (nothing held) otherwise.
    bool tryTake(std::uint64_t bytes);
    // Waits, in turn with the others waiting, until they fit (or nobody
    // holds anything), then holds them.
    void take(std::uint64_t bytes);
    void giveBack(std::uint64_t bytes);

private:
    const std::uint64_t capacity_;
    std::uint64_t held_ = 0;
    // Waiting workers are served in the order they came.
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

class FileDeltas {
public:
    explicit FileDeltas(DeltaBudget& budget) : budget_(budget) {}
    ~FileDeltas() { budget_.giveBack(held_); }
    FileDeltas(const FileDeltas&) = delete;
    FileDeltas& operator=(const FileDeltas&) = delete;

    // Takes the file's share of the budget, then reads the new version. False with error set (one line) when it does
    // not read, is beyond the size a delta spans, or no longer has the
    // size and CRC-32 the pack run read.
    bool open(const DeltaTarget& target, std::string& error);

    // Makes the delta from one base and keeps it when it pays. False with
    // error set when zstd fails.
    bool addBase(const std::string& bytes, const FileVersion& version, std::string& error);

    // Writes the kept frames as the new file stagedPath and fills entry.
    // True with entry.deltas empty when no delta was worth keeping (nothing
    // is written then). False with error set when the write fails.
    bool stage(const std::string& stagedPath, DeltaFile& entry, std::string& error);

private:
    DeltaBudget& budget_;
    std::uint64_t held_ = 0;
    DeltaTarget target_;
    std::string bytes_;
    std::string frames_;
    DeltaFile entry_;
};

}  // namespace pack
