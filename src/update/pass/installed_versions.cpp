// Installed copies in ─► readers on a few threads, each taking the next
// copy ─► each copy's version in its own slot. See installed_versions.h.
#include "pass/installed_versions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "base/checksum.h"
#include "base/stdio_file.h"

namespace {

// Reading is page-cache copies and SHA-256: a few threads keep up with the
// disk, more only crowd it.
constexpr std::size_t kMaxReaders = 4;
// Fewer copies than this a thread: not worth starting one.
constexpr std::size_t kCopiesPerReader = 64;

// Read only when some base has its length; empty when it does not open
// or a read fails.
std::optional<FileVersion> installedVersion(const InstalledCopy& copy) {
    const FileHandle installed(openFile(copy.name, "rb"));
    if (!installed) {
        return std::nullopt;
    }
    const std::int64_t length = openFileLength(installed.get());
    const auto& deltas = copy.listing->deltas;
    const bool anyOfThatLength = std::any_of(deltas.begin(), deltas.end(), [&](const IndexedDelta& delta) {
        return length >= 0 && delta.base.size == static_cast<std::uint64_t>(length);
    });
    if (!anyOfThatLength) {
        return FileVersion{static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)), 0, {}};
    }
    const std::optional<FileChecksum> checksum = checksumOpenFile(installed.get(), true);
    if (!checksum) {
        return std::nullopt;
    }
    return FileVersion{checksum->length, checksum->crc, checksum->sha256};
}

// Takes copies until none is left; a failure leaves that copy empty.
void readWhileAny(const std::vector<InstalledCopy>& copies, std::vector<std::optional<FileVersion>>& versions,
                  std::atomic<std::size_t>& next) noexcept {
    for (std::size_t at = next++; at < copies.size(); at = next++) {
        try {
            versions[at] = installedVersion(copies[at]);
        } catch (...) {
            versions[at].reset();  // out of memory: this copy is not used
        }
    }
}

}  // namespace

std::vector<std::optional<FileVersion>> readInstalledVersions(const std::vector<InstalledCopy>& copies) {
    std::vector<std::optional<FileVersion>> versions(copies.size());
    std::atomic<std::size_t> next{0};
    const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    const std::size_t helpers = std::min({kMaxReaders, hardware, copies.size() / kCopiesPerReader + 1}) - 1;
    std::vector<std::jthread> readers;
    for (std::size_t at = 0; at < helpers; ++at) {
        try {
            readers.emplace_back(readWhileAny, std::cref(copies), std::ref(versions), std::ref(next));
        } catch (const std::system_error&) {
            break;  // no more threads: this one reads the rest
        }
    }
    readWhileAny(copies, versions, next);
    // Joined before versions is handed back: a reader may still be writing
    // the last copy it took.
    for (std::jthread& reader : readers) {
        reader.join();
    }
    return versions;
}
