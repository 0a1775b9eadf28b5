#pragma once
// Zlib streams as the publisher makes them for chunked files: one stream,
// fully flushed at given offsets, so the bytes between two flushes are a
// raw deflate segment that inflates alone; and that inflation, for checks.
//
//   bytes + cut offsets ─► deflate, Z_FULL_FLUSH at each cut and the end
//       ─► Z_FINISH ─► stream + the packed offset after each flush
//   segment ─► raw inflate (no header, no trailer) ─► bytes, or nothing

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FlushedStream {
    std::string bytes;
    std::vector<std::uint64_t> flushEnds;  // one per cut, the last at the end
};

// cuts: ascending ends of pieces inside bytes; the end of bytes is a cut
// whether listed or not.
FlushedStream flushedZlib(const std::string& bytes, const std::vector<std::uint64_t>& cuts, int level = 9);

// Inflates one raw deflate segment that ends at a full flush; nothing when
// it is damaged, does not end at a block boundary or inflates past limit.
std::optional<std::string> inflateSegment(const std::string& segment, std::size_t limit);
