/*
 * Lays out a served update folder on disk and keeps its manifest lines in memory until write()
 * renders them to update.dat. Entries are computed from the uncompressed contents, while the file
 * on disk is their zlib stream, so add, change and putFile can make the listed fields and the
 * served bytes agree or deliberately disagree. Raw lines sit in the same ordered list as entries
 * and are copied as they are. Every folder and file touched gets its mode set explicitly after
 * creation, because the mode a new file or folder receives depends on the umask.
 */
#include "support/update_directory.h"

#include <stdexcept>

#include "support/temp_dir.h"
#include "support/zlib_stream.h"

namespace fs = std::filesystem;

namespace {

// 0755 for folders here, and 0644 for files below.
constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Creates the folders from root down to file's folder, each world-readable.
void makeFoldersFor(const fs::path& root, const fs::path& file) {
    fs::path folder = root;
    fs::create_directories(folder);
    fs::permissions(folder, kFolderMode);
    // For root /t/r and file /t/r/a/b/c.pak the relative part is a/b, so /t/r/a and then /t/r/a/b
    // are made and given the folder mode. A file directly in root gives "." and adds nothing.
    const fs::path relative = file.parent_path().lexically_relative(root);
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") {
            continue;
        }
        folder /= part;
        fs::create_directories(folder);
        fs::permissions(folder, kFolderMode);
    }
}

}  // namespace

std::string ManifestEntry::line() const {
    // Joins the fields with commas and no spaces, for example "a.pak,12,5,-1", followed by any
    // extra fields in order.
    std::string text = name + "," + packed + "," + unpacked + "," + crc;
    for (const std::string& field : extraFields) {
        text += "," + field;
    }
    return text;
}

UpdateDirectory::UpdateDirectory(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    fs::permissions(root_, kFolderMode);
}

ManifestEntry UpdateDirectory::entryFor(const std::string& name, const std::string& contents) {
    ManifestEntry entry;
    entry.name = name;
    // The packed size is the length of the same level-9 stream that add and change write, so it
    // matches the served file unless a test replaces that file.
    entry.packed = std::to_string(zlibCompress(contents).size());
    entry.unpacked = std::to_string(contents.size());
    entry.crc = signedCrcText(crcOf(contents));
    return entry;
}

ManifestEntry& UpdateDirectory::add(const std::string& name, const std::string& contents) {
    putFile(name, zlibCompress(contents));
    return list(name, contents);
}

ManifestEntry& UpdateDirectory::list(const std::string& name, const std::string& contents) {
    Line line;
    line.entry = entryFor(name, contents);
    // Entries are appended in call order. A name listed twice gives two lines, and entry() finds
    // only the first of them.
    lines_.push_back(std::move(line));
    return lines_.back().entry;
}

ManifestEntry& UpdateDirectory::change(const std::string& name, const std::string& contents) {
    // Looking the name up first means an unlisted name throws before any file is written.
    ManifestEntry& listed = entry(name);
    putFile(name, zlibCompress(contents));
    // The whole entry is rebuilt, so edited fields and any extraFields on the old entry are
    // dropped.
    listed = entryFor(name, contents);
    return listed;
}

void UpdateDirectory::addLine(const std::string& rawLine) {
    Line line;
    line.raw = true;
    line.rawText = rawLine;
    lines_.push_back(std::move(line));
}

ManifestEntry& UpdateDirectory::entry(const std::string& name) {
    for (Line& line : lines_) {
        // Raw lines are skipped, even when their text begins with name.
        if (!line.raw && line.entry.name == name) {
            return line.entry;
        }
    }
    throw std::out_of_range("UpdateDirectory: no entry " + name);
}

void UpdateDirectory::putFile(const std::string& relativePath, const std::string& bytes) {
    const fs::path file = root_ / relativePath;
    makeFoldersFor(root_, file);
    writeFileBytes(file, bytes);
    // The mode is set after writing, so the file ends up 0644 whatever the umask gave it.
    fs::permissions(file, kFileMode);
}

std::string UpdateDirectory::fileBytes(const std::string& relativePath) const {
    return readFileBytes(root_ / relativePath);
}

void UpdateDirectory::removeFile(const std::string& relativePath) {
    // fs::remove reports a missing file by returning false, so removing a file that was never
    // written is not an error.
    fs::remove(root_ / relativePath);
}

std::string UpdateDirectory::manifestText() const {
    std::string text;
    for (const Line& line : lines_) {
        // Every line ends in LF, including the last one. No lines gives an empty manifest.
        text += (line.raw ? line.rawText : line.entry.line()) + "\n";
    }
    return text;
}

void UpdateDirectory::write() const {
    // The manifest is rendered at this moment, so any edits to entries made afterwards need
    // another write().
    writeFileBytes(root_ / "update.dat", manifestText());
    fs::permissions(root_ / "update.dat", kFileMode);
}
