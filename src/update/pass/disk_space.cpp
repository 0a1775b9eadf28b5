// Stale entries in, the bytes they may stage summed against the free space
// of the game folder's volume out. See disk_space.h.
#include "pass/disk_space.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "install/free_space.h"
#include "report/dated_log.h"
#include "report/platform_seam.h"

namespace {

// A file takes whole blocks; 4 KiB is the common size (NTFS, ext4, tmpfs).
constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kMegabyte = 1000 * 1000;
// The dialog ends with the pass: the line stays up long enough to read.
constexpr std::chrono::seconds kReadingTime{3};

std::uint64_t inBlocks(std::uint64_t bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

std::uint64_t stagedBytes(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

std::uint64_t mostToStage(const ManifestFields& fields) {
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    return sizes ? inBlocks(sizes->unpacked) + inBlocks(sizes->packed) : 0;
}

std::uint64_t bytesToStage(const std::vector<StaleEntry>& stale, const StagingArea& staging) {
    std::uint64_t total = 0;
    for (const StaleEntry& entry : stale) {
        total += inBlocks(entry.unpackedSize);
        const EntryFiles files = staging.filesFor(entry.name(), entry.packedSize, entry.listedCrc);
        if (!files.packedPath.empty()) {
            const std::uint64_t have = std::min(stagedBytes(files.packedPath), entry.packedSize);
            total += inBlocks(entry.packedSize) - inBlocks(have);
        }
    }
    return total;
}

std::string notEnoughSpaceText(std::uint64_t needed, std::uint64_t free) {
    return "Not enough disk space: " + unsignedDecimalText((needed + kMegabyte - 1) / kMegabyte) +
           " MB needed, " + unsignedDecimalText(free / kMegabyte) + " MB free";
}

bool stagingFits(const std::vector<StaleEntry>& stale, const StagingArea& staging) {
    const std::uint64_t needed = bytesToStage(stale, staging);
    const std::optional<std::uint64_t> free = freeSpaceOf(".");
    if (!free || needed <= *free) {
        return true;
    }
    const std::string text = notEnoughSpaceText(needed, *free);
    appendLog(text);
    setStatusText(text);
    std::this_thread::sleep_for(kReadingTime);
    return false;
}
