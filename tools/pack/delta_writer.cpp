// One changed file's deltas: read the new version once, then each base in
// turn, make its delta and keep it when it pays; the kept frames are
// concatenated and staged as a new file.
#include "pack/delta_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <unistd.h>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/small_file.h"
#include "base/text.h"
#include "format/binary_delta.h"

namespace pack {
namespace {

bool readVersion(const std::string& path, std::string& bytes, FileVersion& version, std::string& error) {
    if (!readSmallFile(path, binaryDelta::kMaxFileSize, bytes)) {
        error = path + ": does not read, or is over " + unsignedDecimalText(binaryDelta::kMaxFileSize) + " bytes";
        return false;
    }
    version.size = bytes.size();
    version.crc = crc32Update(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    version.sha256 = sha256Text(bytes);
    return true;
}

// zstd levels by bytes against time, measured on Debian kernel modules
// 6.1.0-47 to -50 (bench/RESULTS.md): per file, level 16 makes 3.4 % more
// bytes than 19 in three quarters of its time; on large files the optimal
// parser's cost grows with the matches, and level 12 makes 3 % more in a
// fifteenth of the time.
constexpr std::size_t kLargeTarget = 4 * 1024 * 1024;
constexpr int kSmallTargetLevel = 16;
constexpr int kLargeTargetLevel = 12;

}  // namespace

bool stageFileDeltas(const DeltaRequest& request, const std::string& stagedPath, DeltaFile& entry,
                     std::string& error) {
    entry = DeltaFile();
    std::string target;
    if (!readVersion(request.newPath, target, entry.target, error)) return false;

    std::string frames;
    for (const std::string& basePath : request.basePaths) {
        std::string base;
        FileVersion baseVersion;
        if (!readVersion(basePath, base, baseVersion, error)) return false;
        const bool repeated = baseVersion.sha256 == entry.target.sha256 ||
                              std::any_of(entry.deltas.begin(), entry.deltas.end(), [&](const IndexedDelta& made) {
                                  return made.base.sha256 == baseVersion.sha256;
                              });
        if (repeated) continue;
        std::vector<unsigned char> delta;
        const int level = std::min(request.level, target.size() >= kLargeTarget ? kLargeTargetLevel : kSmallTargetLevel);
        if (!makeBinaryDelta(byteSpan(base), byteSpan(target), level, delta, error)) {
            error = basePath + ": " + error;
            return false;
        }
        if (delta.size() >= request.usefulBelow) continue;
        std::string frame(reinterpret_cast<const char*>(delta.data()), delta.size());
        entry.deltas.push_back({std::move(baseVersion), frames.size(), frame.size(), sha256Text(frame)});
        frames += frame;
    }
    if (entry.deltas.empty()) return true;
    if (!writeNewFile(stagedPath, 0600, frames.data(), frames.size(), FileFlush::None)) {
        error = stagedPath + ": " + std::strerror(errno);
        entry = DeltaFile();
        return false;
    }
    return true;
}

}  // namespace pack
