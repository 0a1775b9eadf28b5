#pragma once
// An update directory on disk, as a publisher would lay it out: every file
// as a zlib stream under the served root, and the manifest update.dat
// listing name,packed size,unpacked size,CRC-32 (signed). Everything is
// left world-readable, since nginx's workers may run as nobody.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

// One manifest line, field by field; tests change any field before write().
struct ManifestEntry {
    std::string name;
    std::string packed;
    std::string unpacked;
    std::string crc;
    std::vector<std::string> extraFields;

    std::string line() const;
};

class UpdateDirectory {
public:
    // root: the served folder (created when missing, made 0755); the
    // folders above it must be searchable by everyone (a TempDir itself
    // or NginxServer::root() will do).
    explicit UpdateDirectory(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }

    // Writes the zlib stream of contents as root/name and lists it. The
    // returned entry stays valid and may be edited until write().
    ManifestEntry& add(const std::string& name, const std::string& contents);
    // Lists contents under name without writing any stream (for names that
    // must never be requested, or a file the server lacks: a 404).
    ManifestEntry& list(const std::string& name, const std::string& contents);
    // New contents for a listed name: a new stream and new fields.
    ManifestEntry& change(const std::string& name, const std::string& contents);
    // A manifest line written as it is.
    void addLine(const std::string& rawLine);

    // The listed entry of that name (the first one); throws when missing.
    ManifestEntry& entry(const std::string& name);

    // Raw bytes at root/relativePath, replacing a stream: corrupt or
    // truncated streams, or files at paths no entry names.
    void putFile(const std::string& relativePath, const std::string& bytes);
    std::string fileBytes(const std::string& relativePath) const;
    void removeFile(const std::string& relativePath);

    // The manifest text, lines ended by LF.
    std::string manifestText() const;
    // Writes root/update.dat.
    void write() const;

    // The fields of contents' manifest line (no file written).
    static ManifestEntry entryFor(const std::string& name, const std::string& contents);

private:
    struct Line {
        bool raw = false;
        std::string rawText;
        ManifestEntry entry;
    };

    std::filesystem::path root_;
    // A deque keeps references to earlier lines valid while lines are added.
    std::deque<Line> lines_;
};
