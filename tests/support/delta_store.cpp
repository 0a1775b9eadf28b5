/*
 * Builds the delta side of a test update directory. deltaOf makes one delta with the binary delta
 * maker, and versionOf names a version by size, CRC and SHA-256. add and addShared concatenate
 * deltas into one blob and record each delta's base, offset, length and hash. They store the blob
 * under the path deltaFilePath gives and put the target's SHA-256 into the manifest entry. index_
 * holds the listings until write() formats them into the site's root; deltaBytes and putDeltaBytes
 * reach a listed file's blob through its index entry.
 */
#include "support/delta_store.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/checksum.h"
#include "format/binary_delta.h"
#include "support/zlib_stream.h"

FileVersion versionOf(const std::string& contents) {
    return FileVersion{contents.size(), crcOf(contents), sha256Text(contents)};
}

std::string deltaOf(const std::string& base, const std::string& target) {
    std::vector<unsigned char> delta;
    std::string error;
    // Failure throws with the maker's error; on success the delta bytes are copied into a string.
    if (!makeBinaryDelta(byteSpan(base), byteSpan(target), binaryDelta::kDefaultLevel, delta, error)) {
        throw std::runtime_error("delta not made: " + error);
    }
    return std::string(delta.begin(), delta.end());
}

DeltaFile& DeltaStore::add(const std::string& name, const std::vector<std::string>& bases,
                           const std::string& contents) {
    DeltaFile file;
    file.target = versionOf(contents);
    std::string bytes;
    for (const std::string& base : bases) {
        const std::string delta = deltaOf(base, contents);
        // Offsets count from the start of this file's blob: with deltas of 300 and 120 bytes, the
        // first sits at 0 and the second at 300.
        file.deltas.push_back(IndexedDelta{versionOf(base), bytes.size(), delta.size(), sha256Text(delta)});
        bytes += delta;
    }
    // The blob's SHA-256 is its name, so deltaFile must be set before deltaFilePath is asked for
    // the path.
    file.deltaFile = sha256Text(bytes);
    site_.putFile(deltaFilePath(file), bytes);
    site_.entry(name).extraFields = {file.target.sha256};
    return index_.files[name] = file;
}

void DeltaStore::addShared(const std::vector<Shared>& files, bool byDepth) {
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (file, base)
    std::size_t depth = 0;
    for (const Shared& file : files) {
        depth = std::max(depth, file.bases.size());
    }
    // Lists the (file, base) pairs in the order their deltas are laid out; depth is the most bases
    // any file has, and a file with fewer skips the depths it lacks. With A having bases a0, a1
    // and B having b0, byDepth gives (A,0), (B,0), (A,1); otherwise (A,0), (A,1), (B,0).
    for (std::size_t outer = 0; outer < (byDepth ? depth : files.size()); ++outer) {
        for (std::size_t inner = 0; inner < (byDepth ? files.size() : depth); ++inner) {
            const std::size_t file = byDepth ? inner : outer;
            const std::size_t base = byDepth ? outer : inner;
            if (base < files[file].bases.size()) {
                order.emplace_back(file, base);
            }
        }
    }
    std::string bytes;
    std::vector<IndexedDelta> deltas;
    for (const auto& [file, base] : order) {
        const std::string delta = deltaOf(files[file].bases[base], files[file].contents);
        deltas.push_back(IndexedDelta{versionOf(files[file].bases[base]), bytes.size(), delta.size(), sha256Text(delta)});
        bytes += delta;
    }
    const std::string deltaFile = sha256Text(bytes);
    for (const Shared& file : files) {
        DeltaFile& listed = index_.files[file.name];
        // Every file gets its own target but the same blob name and the same full delta list; the
        // assignment overwrites any earlier listing of that name.
        listed = DeltaFile{versionOf(file.contents), deltaFile, deltas};
        site_.entry(file.name).extraFields = {listed.target.sha256};
    }
    // A bare DeltaFile carrying just the shared blob name is what deltaFilePath is given here.
    DeltaFile any;
    any.deltaFile = deltaFile;
    site_.putFile(deltaFilePath(any), bytes);
}

std::string DeltaStore::deltaBytes(const std::string& name) const {
    // index_.files.at throws std::out_of_range for a name that was never added.
    return site_.fileBytes(deltaFilePath(index_.files.at(name)));
}

void DeltaStore::putDeltaBytes(const std::string& name, const std::string& bytes) const {
    site_.putFile(deltaFilePath(index_.files.at(name)), bytes);
}

std::string DeltaStore::indexText() const {
    // Formats in memory, unlike the chunk index; a refused index throws with the formatter's
    // error.
    std::string text;
    std::string error;
    if (!formatDeltaIndex(index_, text, error)) {
        throw std::runtime_error("delta index not written: " + error);
    }
    return text;
}

void DeltaStore::write() const { site_.putFile(deltaIndex::kIndexName, indexText()); }
