#pragma once
// The chunk index "update.idx" beside update.dat: for every file cut into
// content-defined chunks, its size, CRC-32 and chunks in order, each by
// name, offset and length in the file, and where its bytes sit in the
// file's packed copy. The publisher fully flushes the file's one zlib
// stream at every chunk's end, so each chunk's compressed bytes are a raw
// deflate segment that inflates alone, fetched with a range request on the
// packed file itself.
//
//   publisher: chunker boundaries + flush positions ─► ChunkIndex
//                                                  ─► writeChunkIndex ─► update.idx
//   updater:   update.idx ─► readChunkIndex (strict, bounded) ─► ChunkIndex
//              ─► packed offset and length ─► byte ranges of <name> in the
//                 update directory
//
// The text format (ASCII, LF, one space between fields):
//
//   quorvel-chunks 2
//   chunker gear min 16384 average 65536 max 262144 seed 51756f7276656c31 masks 18 14
//   file <size> <crc 8 lowercase hex> <chunk count> <name to end of line>
//   chunk <64 lowercase hex> <offset> <length> <packed offset> <packed length>
//   ...                        (exactly <chunk count> chunk lines per file)
//   end <file count> <chunk count over all files>
//
// The first chunk's segment starts right after the 2-byte zlib header, and
// each further one where the one before ends.
//
// Files are listed in byte order of their names, each name once. Numbers
// are decimal without sign or leading zeros. The end line makes a cut-off
// index unreadable rather than shorter.
//
// The reader trusts nothing: it refuses (returns false, out left empty) an
// index whose header or chunk parameters differ from this build's, any line
// it does not understand, an unsafe or repeated name, offsets that do not
// run contiguously from 0, a chunk length outside min..max (the last chunk
// of a file may be shorter, never empty), lengths that do not add up to the
// file size, packed segments that do not run on from the zlib header, a
// packed length of 0 or beyond zlib's bound for the chunk, a
// chunk count, file count, line length or file size beyond the limits, and
// anything after the end line. It never reserves memory for more entries
// than the limits allow, whatever the counts claim.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/content_chunker.h"

namespace chunkIndex {
inline constexpr const char* kIndexName = "update.idx";
// Where earlier versions kept one zlib stream per chunk; the publisher
// still keeps the name to itself and --prune empties it.
inline constexpr const char* kStoreFolder = "update.chunks";
inline constexpr const char* kFormatLine = "quorvel-chunks 2";
// The zlib header before the first segment (no preset dictionary).
inline constexpr std::uint64_t kFirstSegmentOffset = 2;
// At least this much follows the last segment: the final empty block and
// the Adler-32 of the stream.
inline constexpr std::uint64_t kStreamEndBytes = 6;
// A final empty stored block: put after a segment, it ends the raw deflate
// stream with nothing left over only when the segment ended at a block
// boundary without a final block of its own, as a full flush leaves it.
inline constexpr unsigned char kFinalEmptyBlock[] = {0x01, 0x00, 0x00, 0xff, 0xff};
}  // namespace chunkIndex

struct IndexedChunk {
    ChunkName name{};
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    // Its raw deflate segment in the file's packed copy: where it starts
    // and how many bytes, ending with a full flush.
    std::uint64_t packedOffset = 0;
    std::uint32_t packedLength = 0;
};

struct ChunkedFile {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::vector<IndexedChunk> chunks;  // in file order, contiguous from offset 0
};

struct ChunkIndex {
    // Keyed by the name exactly as update.dat lists it.
    std::map<std::string, ChunkedFile> files;
};

// What a reader accepts at most. The defaults hold an index for tens of
// gigabytes of chunked data in a few megabytes of memory (about 56 bytes
// per chunk).
struct ChunkIndexLimits {
    std::uint64_t maxIndexBytes = 32ull * 1024 * 1024;
    std::size_t maxFiles = 65536;
    std::size_t maxChunksPerFile = 1u << 18;  // a 16 GiB file at the average size
    std::size_t maxChunksTotal = 1u << 19;
};

// Strict, bounded read (see the top of this file). False with error set to
// one line saying what is wrong (for the log); out is then empty.
bool readChunkIndex(const std::string& path, const ChunkIndexLimits& limits, ChunkIndex& out,
                    std::string& error);

// The same read of index text already in memory.
bool parseChunkIndex(std::string_view text, const ChunkIndexLimits& limits, ChunkIndex& out, std::string& error);

// Checks one file's entry as the reader does: chunks contiguous from 0,
// lengths within the chunker's bounds, adding up to size, segments
// contiguous from the zlib header, packed lengths plausible. False with error set when not.
bool checkChunkedFile(const ChunkedFile& file, std::string& error);

// Writes the whole index to path (created or replaced in place); the caller
// stages it, flushes it to disk and renames it into place. False with error set on any
// failure, or when an entry fails checkChunkedFile or its name is unsafe.
bool writeChunkIndex(const ChunkIndex& index, const std::string& path, std::string& error);

// The text writeChunkIndex writes, in memory; false with error set as there.
bool formatChunkIndex(const ChunkIndex& index, std::string& text, std::string& error);
