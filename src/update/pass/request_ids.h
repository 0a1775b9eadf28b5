#pragma once
// The one owner of the request ids on a pass's engine. Each kind of
// transfer takes its ids here, and a finished transfer's result goes back
// to the kind that took its id:
//
//   whole file, chunk range, delta range, small file ─► issue(kind) ─► id
//     on the request (kept across its retries) ─► engine result
//     ─► kindOf(id) ─► that kind's handler ─► release(id) once it is done
//
// An id never comes back for another request, so a late result of a
// released one belongs to no one.

#include <cstdint>
#include <optional>
#include <unordered_map>

enum class RequestKind {
    SmallFile,   // update.dat and the files beside it, each fetched whole
    WholeFile,   // a stale entry's zlib stream
    ChunkRange,  // a range of a packed file holding missing chunks
    DeltaRange,  // a delta's range of its update.deltas/ file
};

class RequestIds {
public:
    std::uint64_t issue(RequestKind kind);
    // Whose the id is; nothing for one never issued or released.
    std::optional<RequestKind> kindOf(std::uint64_t id) const;
    void release(std::uint64_t id) { kinds_.erase(id); }

private:
    std::uint64_t next_ = 1;
    std::unordered_map<std::uint64_t, RequestKind> kinds_;
};
