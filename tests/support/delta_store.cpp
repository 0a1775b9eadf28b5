#include "support/delta_store.h"

#include <stdexcept>

#include "base/checksum.h"
#include "format/binary_delta.h"
#include "support/zlib_stream.h"

FileVersion versionOf(const std::string& contents) {
    return FileVersion{contents.size(), crcOf(contents), sha256Text(contents)};
}

std::string deltaOf(const std::string& base, const std::string& target) {
    std::vector<unsigned char> delta;
    std::string error;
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
        file.deltas.push_back(IndexedDelta{versionOf(base), bytes.size(), delta.size(), sha256Text(delta)});
        bytes += delta;
    }
    file.deltaFile = sha256Text(bytes);
    site_.putFile(deltaFilePath(file), bytes);
    site_.entry(name).extraFields = {file.target.sha256};
    return index_.files[name] = file;
}

std::string DeltaStore::deltaBytes(const std::string& name) const {
    return site_.fileBytes(deltaFilePath(index_.files.at(name)));
}

void DeltaStore::putDeltaBytes(const std::string& name, const std::string& bytes) const {
    site_.putFile(deltaFilePath(index_.files.at(name)), bytes);
}

std::string DeltaStore::indexText() const {
    std::string text;
    std::string error;
    if (!formatDeltaIndex(index_, text, error)) {
        throw std::runtime_error("delta index not written: " + error);
    }
    return text;
}

void DeltaStore::write() const { site_.putFile(deltaIndex::kIndexName, indexText()); }
