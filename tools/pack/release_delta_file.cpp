// Each section in turn ─► each file in update.dat order ─► its deltas of
// that section ─► the frame read from where it lies now (one source open at
// a time), its SHA-256 checked ─► appended to the staged file (or pointed at
// the copy already placed) ─► staged file closed, hashed, renamed into
// update.deltas/ ─► the entries.
#include "pack/release_delta_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/stdio_file.h"

namespace fs = std::filesystem;

namespace pack {

// Slices of the files frames come from, keeping the last one open: a
// carried file's frames all come from the same earlier delta file.
class FrameSource {
public:
    bool read(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& bytes) {
        if (path != path_ || !file_) {
            file_.reset(openFile(path, "rb"));
            path_ = path;
        }
        if (!file_ || !seekFile(file_.get(), offset)) return false;
        bytes.resize(static_cast<std::size_t>(length));
        return std::fread(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
    }

private:
    std::string path_;
    FileHandle file_;
};

// The staged delta file as frames are appended; a frame of the same bytes
// is written once.
class FrameSink {
public:
    bool open(const std::string& path) {
        path_ = path;
        std::error_code ignored;
        fs::remove(path, ignored);  // left by a run that was killed
        file_ = createNewFile(path, kServedFileMode);
        return static_cast<bool>(file_);
    }

    // Where frame (whose SHA-256 is sha256) lies in the file, written now
    // unless the same bytes lie at a place taken is free to use.
    bool place(const std::string& frame, const std::string& sha256, const std::vector<IndexedDelta>& taken,
               std::uint64_t& offset) {
        const auto found = placed_.find(sha256);
        if (found != placed_.end() && !usedBy(taken, found->second)) {
            offset = found->second;
            return true;
        }
        if (!writeAll(file_.get(), frame.data(), frame.size())) return false;
        offset = length_;
        length_ += frame.size();
        placed_.emplace(sha256, offset);
        return true;
    }

    bool finish() { return finishNewFile(file_, kServedFileMode, nullptr, 0, FileFlush::None); }
    std::uint64_t length() const { return length_; }
    const std::string& path() const { return path_; }

private:
    // One file's two deltas never share bytes (the reader refuses overlaps).
    static bool usedBy(const std::vector<IndexedDelta>& taken, std::uint64_t offset) {
        for (const IndexedDelta& delta : taken) {
            if (delta.offset == offset) return true;
        }
        return false;
    }

    std::string path_;
    UniqueFd file_;
    std::uint64_t length_ = 0;
    std::map<std::string, std::uint64_t> placed_;  // by the frame's SHA-256
};

namespace {

std::string errnoText() { return std::strerror(errno); }

}  // namespace

void ReleaseDeltaFile::add(std::string name, DeltaFile entry, std::string sourcePath,
                           std::vector<std::size_t> sections, bool carried) {
    for (const std::size_t section : sections) lastSection_ = std::max(lastSection_, section);
    if (files_.empty() || files_.back().name != name) files_.push_back({std::move(name), {}, {}});
    files_.back().parts.push_back({std::move(entry), std::move(sourcePath), std::move(sections), carried});
}

bool ReleaseDeltaFile::placeSection(Planned& file, const Part& part, std::size_t section, FrameSource& source,
                                    FrameSink& sink, std::string& error) {
    std::string frame;
    for (std::size_t i = 0; i < part.entry.deltas.size(); ++i) {
        if (part.sections[i] != section) continue;
        IndexedDelta delta = part.entry.deltas[i];
        if (!source.read(part.sourcePath, delta.offset, delta.length, frame) || sha256Text(frame) != delta.sha256) {
            if (part.carried) continue;  // gone or altered: nothing to carry
            error = file.name + ": its staged delta does not read back";
            return false;
        }
        if (!sink.place(frame, delta.sha256, file.placed, delta.offset)) {
            error = sink.path() + ": " + errnoText();
            return false;
        }
        if (part.carried) ++carriedDeltas_;
        file.placed.push_back(std::move(delta));
    }
    return true;
}

bool ReleaseDeltaFile::write(const std::string& stagedPath, const std::string& folder, DeltaIndex& index,
                             std::string& error) {
    FrameSink sink;
    if (!sink.open(stagedPath)) {
        error = stagedPath + ": " + errnoText();
        return false;
    }
    FrameSource source;
    for (std::size_t section = 0; section <= lastSection_; ++section) {
        for (Planned& file : files_) {
            for (const Part& part : file.parts) {
                if (!placeSection(file, part, section, source, sink, error)) return false;
            }
        }
    }
    if (!sink.finish()) {
        error = stagedPath + ": " + errnoText();
        return false;
    }
    std::error_code failure;
    if (sink.length() == 0) {
        fs::remove(stagedPath, failure);
        return true;
    }
    const std::optional<std::string> sha = sha256File(stagedPath);
    if (!sha) {
        error = stagedPath + ": does not read back";
        return false;
    }
    // A file of that name holds these very bytes: replacing it changes nothing a player sees.
    fs::rename(stagedPath, folder + "/" + *sha, failure);
    if (failure) {
        error = folder + "/" + *sha + ": " + failure.message();
        return false;
    }
    name_ = *sha;
    length_ = sink.length();
    for (Planned& file : files_) {
        if (file.placed.empty()) continue;
        index.files[file.name] = DeltaFile{file.parts.front().entry.target, name_, std::move(file.placed)};
    }
    return true;
}

}  // namespace pack
