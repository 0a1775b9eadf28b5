/*
 * Deflates a buffer as one zlib stream with a full flush at each cut, and inflates a single
 * segment cut out of such a stream. flushedZlib calls deflatePiece once per piece with
 * Z_FULL_FLUSH and records the output size after each piece. It then finishes the stream.
 * inflateSegment feeds one segment to a headerless raw inflater and accepts it only if it ends
 * cleanly within a size limit.
 */
#include "support/flushed_stream.h"

#include <stdexcept>

#include <zlib.h>

namespace {

void deflatePiece(z_stream& stream, const char* data, std::size_t length, int flush, std::string& out) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    char buffer[64 * 1024];
    // Repeats while deflate fills the whole buffer, because a full buffer may mean more output is
    // pending; a partly used buffer means this flush is written out.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        if (deflate(&stream, flush) == Z_STREAM_ERROR) {
            throw std::runtime_error("deflate failed");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
}

}  // namespace

FlushedStream flushedZlib(const std::string& bytes, const std::vector<std::uint64_t>& cuts, int level) {
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    FlushedStream result;
    std::uint64_t done = 0;
    std::vector<std::uint64_t> ends = cuts;
    // The end of bytes is added as a cut unless the caller listed it: bytes of 10000 with cuts
    // {4000} deflate pieces 0 to 4000 and 4000 to 10000 and yield two flush ends.
    if (ends.empty() || ends.back() != bytes.size()) {
        ends.push_back(bytes.size());
    }
    for (const std::uint64_t end : ends) {
        deflatePiece(stream, bytes.data() + done, end - done, Z_FULL_FLUSH, result.bytes);
        result.flushEnds.push_back(result.bytes.size());
        done = end;
    }
    // Z_FINISH after the last full flush adds only the closing block and the zlib trailer, so
    // every recorded segment ends before them.
    deflatePiece(stream, nullptr, 0, Z_FINISH, result.bytes);
    deflateEnd(&stream);
    return result;
}

std::optional<std::string> inflateSegment(const std::string& segment, std::size_t limit) {
    z_stream stream{};
    // Negative window bits select raw deflate, so the segment needs no zlib header or trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    // A final empty stored block after the segment ends the stream only
    // when the segment ended at a block boundary.
    const std::string input = segment + std::string("\x01\x00\x00\xff\xff", 5);
    // One byte of room beyond limit lets oversized output show up as total_out above limit.
    std::string out(limit + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    // The segment counts as whole only when the stream ended, every input byte including the
    // appended block was consumed, and the output fit within limit.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= limit;
    out.resize(stream.total_out);
    inflateEnd(&stream);
    if (!whole) {
        return std::nullopt;
    }
    return out;
}
