// Writer: ChunkIndex ─► each entry checked ─► text lines ─► text or path.
// Reader: path or text ─► bounded lines ─► header and parameters checked ─► per
// file line, its chunk lines (count checked against the limits before any
// memory is reserved) ─► entry checked whole ─► end line checked ─► out.
// See chunk_index.h for the format and what is refused.
#include "format/chunk_index.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include <zlib.h>

#include "base/stdio_file.h"
#include "base/text.h"
#include "format/file_name_check.h"
#include "format/index_fields.h"

namespace {

// Bytes a full flush adds to a segment beyond zlib's bound for the chunk.
constexpr std::uint32_t kFlushMargin = 16;

// Longer than any line the writer makes (names are bounded by the manifest
// line, 64 KiB); anything longer is refused before it is held.
constexpr std::size_t kMaxLineLength = 64 * 1024 + 128;

using indexFields::nextField;
using indexFields::parseEndLine;
using indexFields::parseNumber;

std::string headerLine() { return std::string("chunker ") + chunking::parametersText(); }

// The lines of a file, read as they come, or of text in memory.
class IndexLines {
public:
    IndexLines(std::FILE* file, std::uint64_t maxBytes) : file_(file), maxBytes_(maxBytes) {}
    IndexLines(std::string_view text, std::uint64_t maxBytes) : text_(text), maxBytes_(maxBytes) {}

    enum class Result { Line, End, Refused };

    // Line: line holds the next line without its LF. End: the file ended
    // after a LF (or was empty). Refused: a read failed, a line has no LF
    // or is too long, or the file is larger than allowed; error says which.
    Result next(std::string& line, std::string& error) {
        line.clear();
        for (;;) {
            const int c = nextByte();
            if (c == EOF) {
                if (file_ != nullptr && std::ferror(file_) != 0) {
                    error = "read failed";
                    return Result::Refused;
                }
                if (!line.empty()) {
                    error = "cut off in a line";
                    return Result::Refused;
                }
                return Result::End;
            }
            if (++bytes_ > maxBytes_) {
                error = "larger than " + std::to_string(maxBytes_) + " bytes";
                return Result::Refused;
            }
            if (c == '\n') {
                ++number_;
                return Result::Line;
            }
            if (line.size() == kMaxLineLength) {
                error = "line too long";
                return Result::Refused;
            }
            line.push_back(static_cast<char>(c));
        }
    }

    std::size_t number() const { return number_; }

private:
    int nextByte() {
        if (file_ != nullptr) {
            return std::getc(file_);
        }
        if (at_ == text_.size()) {
            return EOF;
        }
        return static_cast<unsigned char>(text_[at_++]);
    }

    std::FILE* file_ = nullptr;
    std::string_view text_;
    std::size_t at_ = 0;
    std::uint64_t maxBytes_;
    std::uint64_t bytes_ = 0;
    std::size_t number_ = 0;
};

bool parseChunkLine(std::string_view line, IndexedChunk& chunk) {
    std::string_view field;
    if (!nextField(line, field) || field != "chunk" || !nextField(line, field)) {
        return false;
    }
    const std::optional<ChunkName> name = parseChunkName(field);
    if (!name) {
        return false;
    }
    chunk.name = *name;
    return nextField(line, field) && parseNumber(field, chunk.offset) && nextField(line, field) &&
           parseNumber(field, chunk.length) && nextField(line, field) && parseNumber(field, chunk.packedOffset) &&
           parseNumber(line, chunk.packedLength);
}

struct FileLine {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::size_t chunkCount = 0;
    std::string name;
};

bool parseCrc(std::string_view text, std::uint32_t& crc) {
    if (!isLowerHex(text, 8)) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), crc, 16);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseFileLine(std::string_view line, FileLine& file) {
    std::string_view field;
    if (!nextField(line, field) || field != "file" || !nextField(line, field) || !parseNumber(field, file.size) ||
        !nextField(line, field) || !parseCrc(field, file.crc) || !nextField(line, field) ||
        !parseNumber(field, file.chunkCount)) {
        return false;
    }
    file.name = std::string(line);
    return true;
}

// One strict pass over the lines of an index: the header, then each file
// line with its chunk lines, then the end line and nothing after it.
class ChunkIndexReader {
public:
    ChunkIndexReader(IndexLines lines, const ChunkIndexLimits& limits, std::string& error)
        : lines_(lines), limits_(limits), error_(error) {}

    bool read(ChunkIndex& out) {
        if (!readHeader() || !readEntries() || !checkNothingAfterEnd()) {
            return false;
        }
        out = std::move(index_);
        return true;
    }

private:
    // The next line into line_; false with error_ set when there is none.
    bool nextLine() {
        const IndexLines::Result result = lines_.next(line_, error_);
        if (result == IndexLines::Result::End) {
            error_ = "ends before its end line";
        }
        return result == IndexLines::Result::Line;
    }

    bool refuse(const std::string& what) {
        error_ = "line " + std::to_string(lines_.number()) + ": " + what;
        return false;
    }

    bool readHeader() {
        if (!nextLine()) {
            return false;
        }
        if (line_ != chunkIndex::kFormatLine) {
            return refuse("not a chunk index of this version");
        }
        if (!nextLine()) {
            return false;
        }
        if (line_ != headerLine()) {
            return refuse("made with other chunk parameters");
        }
        return true;
    }

    // File entries up to and including the end line.
    bool readEntries() {
        for (;;) {
            if (!nextLine()) {
                return false;
            }
            std::size_t endFiles = 0;
            std::size_t endChunks = 0;
            if (parseEndLine(line_, endFiles, endChunks)) {
                return checkEndCounts(endFiles, endChunks);
            }
            if (!readFile()) {
                return false;
            }
        }
    }

    // A file line in line_, then its chunk lines.
    bool readFile() {
        FileLine entry;
        if (!parseFileLine(line_, entry)) {
            return refuse("not a file line");
        }
        if (!checkFileLine(entry)) {
            return false;
        }
        ChunkedFile chunked;
        chunked.size = entry.size;
        chunked.crc = entry.crc;
        if (!readChunkLines(entry.chunkCount, chunked)) {
            return false;
        }
        std::string problem;
        if (!checkChunkedFile(chunked, problem)) {
            return refuse(entry.name + ": " + problem);
        }
        totalChunks_ += entry.chunkCount;
        const auto placed = index_.files.emplace_hint(index_.files.end(), std::move(entry.name), std::move(chunked));
        previousName_ = &placed->first;
        return true;
    }

    // The name, its order and the claimed chunk count, all before anything
    // is reserved for the chunks.
    bool checkFileLine(const FileLine& entry) {
        if (!isSafeFileName(entry.name)) {
            return refuse("unsafe file name");
        }
        if (previousName_ != nullptr && !(*previousName_ < entry.name)) {
            return refuse("file names repeated or out of order");
        }
        if (index_.files.size() == limits_.maxFiles) {
            return refuse("more than " + std::to_string(limits_.maxFiles) + " files");
        }
        if (entry.chunkCount > limits_.maxChunksPerFile || entry.chunkCount > limits_.maxChunksTotal - totalChunks_) {
            return refuse("too many chunks");
        }
        // Counts no file of this size can have are refused before anything
        // is reserved for them.
        if (entry.chunkCount == 0 || entry.size / chunking::kMinChunk + 1 < entry.chunkCount ||
            entry.size > static_cast<std::uint64_t>(entry.chunkCount) * chunking::kMaxChunk) {
            return refuse("chunk count does not fit the file size");
        }
        return true;
    }

    bool readChunkLines(std::size_t count, ChunkedFile& chunked) {
        chunked.chunks.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!nextLine()) {
                return false;
            }
            IndexedChunk chunk;
            if (!parseChunkLine(line_, chunk)) {
                return refuse("not a chunk line");
            }
            chunked.chunks.push_back(chunk);
        }
        return true;
    }

    bool checkEndCounts(std::size_t endFiles, std::size_t endChunks) {
        if (endFiles != index_.files.size() || endChunks != totalChunks_) {
            return refuse("end line does not match the entries");
        }
        return true;
    }

    bool checkNothingAfterEnd() {
        if (lines_.next(line_, error_) != IndexLines::Result::End) {
            if (error_.empty()) {
                error_ = "bytes after the end line";
            }
            return false;
        }
        return true;
    }

    IndexLines lines_;
    const ChunkIndexLimits& limits_;
    std::string& error_;
    std::string line_;
    ChunkIndex index_;
    std::size_t totalChunks_ = 0;
    const std::string* previousName_ = nullptr;
};

}  // namespace

bool checkChunkedFile(const ChunkedFile& file, std::string& error) {
    if (file.chunks.empty() || file.size == 0) {
        error = "no chunks";
        return false;
    }
    std::uint64_t offset = 0;
    std::uint64_t packedOffset = chunkIndex::kFirstSegmentOffset;
    for (std::size_t i = 0; i < file.chunks.size(); ++i) {
        const IndexedChunk& chunk = file.chunks[i];
        const bool last = i + 1 == file.chunks.size();
        if (chunk.offset != offset) {
            error = "chunk " + std::to_string(i) + " at offset " + std::to_string(chunk.offset) + ", expected " +
                    std::to_string(offset);
            return false;
        }
        if (chunk.length > chunking::kMaxChunk || chunk.length == 0 ||
            (!last && chunk.length < chunking::kMinChunk)) {
            error = "chunk " + std::to_string(i) + " of length " + std::to_string(chunk.length);
            return false;
        }
        if (chunk.packedOffset != packedOffset) {
            error = "chunk " + std::to_string(i) + " at packed offset " + std::to_string(chunk.packedOffset) +
                    ", expected " + std::to_string(packedOffset);
            return false;
        }
        // A segment is the chunk's deflate blocks and the flush's empty
        // stored block; zlib's bound for the chunk alone, plus that, holds it.
        if (chunk.packedLength == 0 || chunk.packedLength > compressBound(chunk.length) + kFlushMargin) {
            error = "chunk " + std::to_string(i) + " of packed length " + std::to_string(chunk.packedLength);
            return false;
        }
        offset += chunk.length;
        packedOffset += chunk.packedLength;
        if (offset > file.size) {
            error = "chunks beyond the file size " + std::to_string(file.size);
            return false;
        }
    }
    if (offset != file.size) {
        error = "chunks add up to " + std::to_string(offset) + " bytes, file size " + std::to_string(file.size);
        return false;
    }
    return true;
}

bool readChunkIndex(const std::string& path, const ChunkIndexLimits& limits, ChunkIndex& out,
                    std::string& error) {
    out.files.clear();
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "does not open";
        return false;
    }
    return ChunkIndexReader(IndexLines(file.get(), limits.maxIndexBytes), limits, error).read(out);
}

bool parseChunkIndex(std::string_view text, const ChunkIndexLimits& limits, ChunkIndex& out, std::string& error) {
    out.files.clear();
    return ChunkIndexReader(IndexLines(text, limits.maxIndexBytes), limits, error).read(out);
}

bool formatChunkIndex(const ChunkIndex& index, std::string& text, std::string& error) {
    std::size_t totalChunks = 0;
    for (const auto& [name, chunked] : index.files) {
        std::string problem;
        if (!isSafeFileName(name) || !checkChunkedFile(chunked, problem)) {
            error = name + ": " + (problem.empty() ? "unsafe file name" : problem);
            return false;
        }
        totalChunks += chunked.chunks.size();
    }
    text = std::string(chunkIndex::kFormatLine) + "\n" + headerLine() + "\n";
    for (const auto& [name, chunked] : index.files) {
        text += "file " + std::to_string(chunked.size) + " " + crcHexText(chunked.crc) + " " +
                std::to_string(chunked.chunks.size()) + " " + name + "\n";
        for (const IndexedChunk& chunk : chunked.chunks) {
            text += "chunk " + chunkNameHex(chunk.name) + " " + std::to_string(chunk.offset) + " " +
                    std::to_string(chunk.length) + " " + std::to_string(chunk.packedOffset) + " " +
                    std::to_string(chunk.packedLength) + "\n";
        }
    }
    text += "end " + std::to_string(index.files.size()) + " " + std::to_string(totalChunks) + "\n";
    return true;
}

bool writeChunkIndex(const ChunkIndex& index, const std::string& path, std::string& error) {
    std::string text;
    if (!formatChunkIndex(index, text, error)) {
        return false;
    }
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (!closeFile(file) || !written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
