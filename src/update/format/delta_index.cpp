// Reader: path ─► bytes (bounded) ─► lines ─► format line (1 or 2) ─► per
// file line, its delta lines (count checked against the limits before any
// memory is reserved) ─► entry checked whole (format 1: and its deltas back
// to back from 0) ─► end line checked ─► out.
// Writer: DeltaIndex ─► each entry checked ─► text.
// See delta_index.h for the format and what is refused.
#include "format/delta_index.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/small_file.h"
#include "base/text.h"
#include "format/binary_delta.h"
#include "format/file_name_check.h"
#include "format/index_fields.h"

namespace {

using indexFields::nextField;
using indexFields::parseEndLine;
using indexFields::parseNumber;

// SHA-256 values, whether of a version, a delta frame or a delta file's name, are always spelled
// as exactly this many lowercase hex digits.
constexpr std::size_t kShaDigits = 64;

// size, CRC and SHA-256, as both line kinds spell a version.
bool parseVersion(std::string_view& rest, FileVersion& version) {
    // Takes three fields off the front of rest and leaves rest at the field after them, so callers
    // go on parsing from there. The CRC passes only as exactly 8 lowercase hex digits, checked
    // before it is read as a number.
    std::string_view size, crc, sha;
    if (!nextField(rest, size) || !nextField(rest, crc) || !nextField(rest, sha)) return false;
    if (!parseNumber(size, version.size) || !isLowerHex(crc, 8) || !readExactNumber(crc, version.crc, 16) ||
        !isLowerHex(sha, kShaDigits)) {
        return false;
    }
    // Copied, because sha is a view into the index text, which does not outlive the parse.
    version.sha256 = std::string(sha);
    return true;
}

std::string versionText(const FileVersion& version) {
    // The same three fields in the order parseVersion takes them, so written text reads back to an
    // equal FileVersion.
    return unsignedDecimalText(version.size) + " " + crcHexText(version.crc) + " " + version.sha256;
}

// A file line as parsed, before the entry is built; deltaCount is only what the line claims until
// readFile bounds it.
struct FileLine {
    FileVersion target;
    std::size_t deltaCount = 0;
    std::string deltaFile;
    std::string name;
};

bool parseFileLine(std::string_view line, FileLine& file) {
    std::string_view field, deltaFile;
    // The name is whatever is left of the line after the delta file field, so it may hold spaces;
    // isSafeFileName judges it later.
    if (!nextField(line, field) || field != "file" || !parseVersion(line, file.target) ||
        !nextField(line, field) || !parseNumber(field, file.deltaCount) || !nextField(line, deltaFile) ||
        !isLowerHex(deltaFile, kShaDigits)) {
        return false;
    }
    file.deltaFile = std::string(deltaFile);
    file.name = std::string(line);
    return true;
}

bool parseDeltaLine(std::string_view line, IndexedDelta& delta) {
    std::string_view field, length;
    // After the length, the rest of the line must be exactly the 64 hex digits, so any extra field
    // makes the line unreadable.
    if (!nextField(line, field) || field != "delta" || !parseVersion(line, delta.base) || !nextField(line, field) ||
        !parseNumber(field, delta.offset) || !nextField(line, length) || !parseNumber(length, delta.length) ||
        !isLowerHex(line, kShaDigits)) {
        return false;
    }
    delta.sha256 = std::string(line);
    return true;
}

// Format 1's rule: the deltas back to back from offset 0, in their order.
bool deltasRunFromZero(const DeltaFile& file, std::string& error) {
    // For example, lengths 100 and 200 need offsets 0 and 100; a first delta at offset 5 fails
    // with "expected 0".
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < file.deltas.size(); ++i) {
        if (file.deltas[i].offset != offset) {
            error = "delta " + std::to_string(i) + " at offset " + unsignedDecimalText(file.deltas[i].offset) +
                    ", expected " + unsignedDecimalText(offset);
            return false;
        }
        offset += file.deltas[i].length;
    }
    return true;
}

// What one delta line must hold whatever the others say; error continues
// "delta N".
bool checkDelta(const IndexedDelta& delta, const FileVersion& target, std::string& error) {
    // Each error starts with a fragment such as ": ..." or " of length ...", because the caller
    // puts "delta N" in front of it.
    if (!isLowerHex(delta.sha256, kShaDigits)) {
        error = ": its SHA-256 is not 64 lowercase hex digits";
        return false;
    }
    // A base larger than kMaxFileSize is one no delta can apply to, so its entry could never be
    // used.
    if (delta.base.size > binaryDelta::kMaxFileSize || !isLowerHex(delta.base.sha256, kShaDigits)) {
        error = ": a base no delta spans";
        return false;
    }
    // The length must lie between the shortest zstd frame with a checksum and the bound
    // longestDelta gives for the new version's size.
    if (delta.length < binaryDelta::kShortestDelta || delta.length > longestDelta(target.size)) {
        error = " of length " + unsignedDecimalText(delta.length);
        return false;
    }
    // Guarantees offset + length does not wrap, which deltasApart relies on when it adds them.
    if (delta.offset > std::numeric_limits<std::uint64_t>::max() - delta.length) {
        error = ": ends past 2^64 (offset " + unsignedDecimalText(delta.offset) + ")";
        return false;
    }
    return true;
}

// No two of a file's deltas share a byte of their delta file, so each
// range an updater fetches holds one frame only.
bool deltasApart(const DeltaFile& file, std::string& error) {
    // Sorts indices rather than the deltas, so errors still name deltas by their line order. After
    // sorting, checking each delta against the one before it is enough: lengths are never 0.
    // Offsets 0 (length 10) and 5 overlap; offsets 0 (length 10) and 10 do not.
    std::vector<std::size_t> order(file.deltas.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return file.deltas[a].offset < file.deltas[b].offset; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        const IndexedDelta& before = file.deltas[order[i - 1]];
        if (file.deltas[order[i]].offset < before.offset + before.length) {
            error = "delta " + std::to_string(order[i]) + " overlaps delta " + std::to_string(order[i - 1]);
            return false;
        }
    }
    return true;
}

// One strict pass over the lines: the format line, each file line with its
// delta lines, then the end line and nothing after it.
class DeltaIndexReader {
public:
    DeltaIndexReader(std::string_view text, const DeltaIndexLimits& limits, std::string& error)
        : rest_(text), limits_(limits), error_(error) {}

    // The first line picks the format. Each later line is either the end line or the start of a
    // file entry, whose delta lines readFile consumes.
    bool read(DeltaIndex& out) {
        if (!nextLine()) return false;
        if (line_ == deltaIndex::kFormat1Line) {
            backToBack_ = true;
        } else if (line_ != deltaIndex::kFormatLine) {
            return refuse("not a delta index of this version");
        }
        for (;;) {
            if (!nextLine()) return false;
            std::size_t endFiles = 0;
            std::size_t endDeltas = 0;
            // The end line is tried first; any other line goes to readFile, which refuses it
            // unless it is a file line.
            if (parseEndLine(line_, endFiles, endDeltas)) {
                if (endFiles != index_.files.size() || endDeltas != totalDeltas_) {
                    return refuse("end line does not match the entries");
                }
                break;
            }
            if (!readFile()) return false;
        }
        // The end line's own LF has already been consumed, so even one further byte is refused.
        if (!rest_.empty()) {
            error_ = "bytes after the end line";
            return false;
        }
        // out is assigned only on success; on failure it stays as the callers cleared it.
        out = std::move(index_);
        return true;
    }

private:
    bool nextLine() {
        if (rest_.empty()) {
            error_ = "ends before its end line";
            return false;
        }
        // A last line without its LF counts as cut off, so a truncated index never reads as a
        // shorter one.
        if (!takeField(rest_, '\n', line_)) {
            error_ = "cut off in a line";
            return false;
        }
        ++lineNumber_;
        return true;
    }

    bool refuse(const std::string& what) {
        error_ = "line " + std::to_string(lineNumber_) + ": " + what;
        return false;
    }

    bool readFile() {
        FileLine entry;
        if (!parseFileLine(line_, entry)) return refuse("not a file line");
        if (!isSafeFileName(entry.name)) return refuse("unsafe file name");
        // Names must rise strictly in byte order, which refuses repeats and disorder with one
        // comparison. previousName_ points at a map key, and map nodes do not move.
        if (previousName_ != nullptr && !(*previousName_ < entry.name)) {
            return refuse("file names repeated or out of order");
        }
        // Checked before the entry is added: equality means the limit is already full.
        if (index_.files.size() == limits_.maxFiles) {
            return refuse("more than " + std::to_string(limits_.maxFiles) + " files");
        }
        // The total is compared by subtraction so the sum cannot overflow; totalDeltas_ never
        // exceeds maxDeltasTotal. For example, with 1048570 of 1048576 used, at most 6 more fit.
        // The reserve below runs only after this bound.
        if (entry.deltaCount == 0 || entry.deltaCount > limits_.maxDeltasPerFile ||
            entry.deltaCount > limits_.maxDeltasTotal - totalDeltas_) {
            return refuse("delta count " + std::to_string(entry.deltaCount) + " beyond the limits");
        }
        DeltaFile file;
        file.target = std::move(entry.target);
        file.deltaFile = std::move(entry.deltaFile);
        file.deltas.reserve(entry.deltaCount);
        for (std::size_t i = 0; i < entry.deltaCount; ++i) {
            if (!nextLine()) return false;
            IndexedDelta delta;
            if (!parseDeltaLine(line_, delta)) return refuse("not a delta line");
            file.deltas.push_back(std::move(delta));
        }
        std::string problem;
        // In format 1 the contiguity check runs first, so its error is reported rather than an
        // overlap.
        if ((backToBack_ && !deltasRunFromZero(file, problem)) || !checkDeltaFile(file, limits_, problem)) {
            return refuse(entry.name + ": " + problem);
        }
        totalDeltas_ += entry.deltaCount;
        // Names arrive in ascending order, so each entry belongs at the end and the hint makes the
        // insert cheap.
        const auto placed = index_.files.emplace_hint(index_.files.end(), std::move(entry.name), std::move(file));
        previousName_ = &placed->first;
        return true;
    }

    std::string_view rest_;
    const DeltaIndexLimits& limits_;
    std::string& error_;
    std::string_view line_;
    std::size_t lineNumber_ = 0;
    // Format 1: each file's deltas contiguous from offset 0 of its own file.
    bool backToBack_ = false;
    DeltaIndex index_;
    std::size_t totalDeltas_ = 0;
    const std::string* previousName_ = nullptr;
};

}  // namespace

std::string deltaFilePath(const DeltaFile& file) {
    // Relative to the update directory. In an index that was read, deltaFile is 64 hex digits, so
    // it cannot climb out of the folder.
    return std::string(deltaIndex::kDeltaFolder) + "/" + file.deltaFile;
}

bool checkDeltaFile(const DeltaFile& file, const DeltaIndexLimits& limits, std::string& error) {
    if (file.target.size > binaryDelta::kMaxFileSize) {
        error = "size " + unsignedDecimalText(file.target.size) + " beyond what a delta spans";
        return false;
    }
    if (!isLowerHex(file.target.sha256, kShaDigits) || !isLowerHex(file.deltaFile, kShaDigits)) {
        error = "not 64 lowercase hex digits";
        return false;
    }
    if (file.deltas.empty() || file.deltas.size() > limits.maxDeltasPerFile) {
        error = std::to_string(file.deltas.size()) + " deltas";
        return false;
    }
    // Views into the deltas' own strings, valid while file is.
    std::set<std::string_view> bases;
    for (std::size_t i = 0; i < file.deltas.size(); ++i) {
        const IndexedDelta& delta = file.deltas[i];
        std::string problem;
        if (!checkDelta(delta, file.target, problem)) {
            error = "delta " + std::to_string(i) + problem;
            return false;
        }
        // Refuses a delta that rebuilds the new version from itself, and two deltas that claim the
        // same base.
        if (delta.base.sha256 == file.target.sha256 || !bases.insert(delta.base.sha256).second) {
            error = "delta " + std::to_string(i) + ": its base is the new version or another delta's";
            return false;
        }
    }
    return deltasApart(file, error);
}

bool readDeltaIndex(const std::string& path, const DeltaIndexLimits& limits, DeltaIndex& out, std::string& error) {
    // Cleared first so out is empty on every failure, including one in readSmallFile.
    out.files.clear();
    std::string text;
    if (!readSmallFile(path, limits.maxIndexBytes, text)) {
        error = "does not open, or larger than " + unsignedDecimalText(limits.maxIndexBytes) + " bytes";
        return false;
    }
    return parseDeltaIndex(text, limits, out, error);
}

bool parseDeltaIndex(std::string_view text, const DeltaIndexLimits& limits, DeltaIndex& out, std::string& error) {
    out.files.clear();
    // Checked here as well, because text may come from elsewhere than readSmallFile.
    if (text.size() > limits.maxIndexBytes) {
        error = "larger than " + unsignedDecimalText(limits.maxIndexBytes) + " bytes";
        return false;
    }
    return DeltaIndexReader(text, limits, error).read(out);
}

bool formatDeltaIndex(const DeltaIndex& index, std::string& text, std::string& error) {
    // The writer checks entries against the default limits, the same ones a default reader applies
    // per file.
    const DeltaIndexLimits limits;
    std::size_t totalDeltas = 0;
    for (const auto& [name, file] : index.files) {
        std::string problem;
        if (!isSafeFileName(name) || !checkDeltaFile(file, limits, problem)) {
            // An empty problem means isSafeFileName failed and checkDeltaFile never ran.
            error = name + ": " + (problem.empty() ? "unsafe file name" : problem);
            return false;
        }
        totalDeltas += file.deltas.size();
    }
    // Always written as format 2. text is not touched until every entry has passed, so a failure
    // leaves it as it was.
    text = std::string(deltaIndex::kFormatLine) + "\n";
    for (const auto& [name, file] : index.files) {
        text += "file " + versionText(file.target) + " " + std::to_string(file.deltas.size()) + " " + file.deltaFile +
                " " + name + "\n";
        for (const IndexedDelta& delta : file.deltas) {
            text += "delta " + versionText(delta.base) + " " + unsignedDecimalText(delta.offset) + " " +
                    unsignedDecimalText(delta.length) + " " + delta.sha256 + "\n";
        }
    }
    // The counts come from the checking pass, matching what the reader's end line check adds up.
    text += "end " + std::to_string(index.files.size()) + " " + std::to_string(totalDeltas) + "\n";
    return true;
}
