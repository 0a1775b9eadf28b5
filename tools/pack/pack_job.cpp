// The release files, largest first ─► shared out among --jobs workers ─►
// each file compared with the previous update.dat and its packed copy:
// kept (read for its checksums only) or compressed into the staging folder,
// cut into chunks on the way (a large one by segments that every free
// worker helps compress) ─► one PackedFile per release file, the errors
// sorted.
#include "pack/pack_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "base/file_descriptor.h"
#include "pack/chunk_cutter.h"
#include "pack/chunk_lists.h"
#include "pack/display_name.h"
#include "pack/file_packer.h"
#include "pack/progress.h"
#include "pack/segment_pool.h"

namespace pack {

namespace {

bool packedCopyMatches(const std::string& path, std::int32_t packedSize) {
    struct stat info {};
    return packedSize > 0 && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size == packedSize;
}

// A worker's compression states: its own files', and the segments it helps with.
struct Packers {
    FilePacker& file;
    SegmentCompressor& segments;
};

class PackJob {
public:
    PackJob(const std::vector<ReleaseFile>& files, const PreviousManifest& previous, const std::string& outDir,
            const std::string& stagingDir, const PackSettings& settings, ProgressMeter& progress)
        : files_(files),
          previous_(previous),
          outDir_(outDir),
          stagingDir_(stagingDir),
          settings_(settings),
          progress_(progress),
          threads_(static_cast<unsigned>(
              std::max<std::size_t>(1, std::min<std::size_t>(settings.jobs, files.size())))),
          segments_(threads_, files.size()) {
        result_.files.resize(files.size());
        // Largest first, so one big file does not start last and run alone.
        order_.resize(files.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    }

    PackResult run() {
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads_; ++i) {
            workers.emplace_back([this] { work(); });
        }
        work();
        for (std::thread& worker : workers) {
            worker.join();
        }
        std::sort(result_.errors.begin(), result_.errors.end());
        return std::move(result_);
    }

private:
    void work() noexcept {
        try {
            FilePacker packer(settings_.level, &stop_, settings_.hash);
            SegmentCompressor compressor(settings_.level);
            std::optional<ChunkCutter> cutter;
            if (settings_.chunkLists != nullptr && settings_.chunkMinFile > 0) {
                cutter.emplace();
            }
            for (;;) {
                // Segments of large files first, so their owners never wait long.
                while (segments_.runOne(compressor)) {
                }
                const std::size_t next = next_.fetch_add(1);
                if (next >= order_.size() || stop_.load()) {
                    segments_.helpUntilDone(compressor, stop_);
                    return;
                }
                const std::size_t index = order_[next];
                std::string error;
                const bool packedIt = packOne(packer, compressor, cutter ? &*cutter : nullptr, index, error);
                segments_.fileDone();
                if (!packedIt) {
                    // A file cut short because another one failed needs no message.
                    if (error != FilePacker::kStopped) {
                        fail(quotedName(files_[index].name) + ": " + error);
                    }
                    return;
                }
                progress_.fileDone();
            }
        } catch (const std::exception& e) {
            fail(std::string("worker failed: ") + e.what());
        } catch (...) {
            fail("worker failed");
        }
    }

    void fail(const std::string& message) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        result_.errors.push_back(message);
        stop_.store(true);
        segments_.wakeAll();
    }

    bool packOne(FilePacker& packer, SegmentCompressor& compressor, ChunkCutter* cutter, std::size_t index,
                 std::string& error) {
        const Packers packers{packer, compressor};
        const ReleaseFile& file = files_[index];
        PackedFile& packed = result_.files[index];
        packed.entry.name = file.name;

        UniqueFd source(::open(file.sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!source) {
            error = "cannot open it: " + errorText(errno);
            return false;
        }
        struct stat info {};
        if (fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            error = "is no longer a regular file";
            return false;
        }
        posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        const ReadCounter count = [this](std::size_t bytes) { progress_.addBytes(bytes); };

        const auto old = previous_.find(file.name);
        const bool chunkIt = cutter != nullptr && static_cast<std::uint64_t>(info.st_size) >= settings_.chunkMinFile;
        const bool mayBeCurrent = !settings_.force && old != previous_.end() &&
                                  old->second.unpackedSize == info.st_size &&
                                  packedCopyMatches(outDir_ + "/" + file.name, old->second.packedSize);
        if (mayBeCurrent) {
            // An unchanged file keeps its previous chunk list when its packed
            // copy stays; one without a list is packed again to be cut.
            const ChunkedFile* reused =
                chunkIt ? settings_.chunkLists->reusable(file.name, static_cast<std::uint64_t>(old->second.unpackedSize),
                                                         old->second.crc,
                                                         static_cast<std::uint64_t>(old->second.packedSize))
                        : nullptr;
            if (chunkIt && reused == nullptr) {
                return compress(packers, cutter, source.get(), index, count, packed, error);
            }
            StreamResult sum;
            if (!packer.checksum(source.get(), count, sum, error)) {
                return false;
            }
            if (sum.length == static_cast<std::uint64_t>(old->second.unpackedSize) && sum.crc == old->second.crc) {
                packed.entry = old->second;
                packed.entry.sha256 = sum.sha256;
                if (reused != nullptr) {
                    packed.chunked = *reused;
                }
                return true;
            }
            if (lseek(source.get(), 0, SEEK_SET) != 0) {
                error = "cannot read it again: " + errorText(errno);
                return false;
            }
            // The bytes were counted once already.
            return compress(packers, chunkIt ? cutter : nullptr, source.get(), index, nullptr, packed, error);
        }
        return compress(packers, chunkIt ? cutter : nullptr, source.get(), index, count, packed, error);
    }

    // cutter, when given, cuts the file into chunks in the same read.
    bool compress(const Packers& packers, ChunkCutter* cutter, int source, std::size_t index,
                  const ReadCounter& count, PackedFile& packed, std::string& error) {
        const std::string staged = stagingDir_ + "/" + std::to_string(index);
        UniqueFd target = createNewFile(staged, kServedFileMode);
        if (!target) {
            error = "cannot create its packed copy " + quotedName(staged) + ": " + errorText(errno);
            return false;
        }
        // Staged files are removed with the staging folder if anything fails.
        packed.stagedPath = staged;
        StreamResult result;
        if (cutter != nullptr) {
            cutter->start();
        }
        // A large file's chunks are compressed by every free worker.
        const bool bySegments = cutter != nullptr && files_[index].size >= SegmentPool::kSplitFrom;
        const bool streamed =
            bySegments ? packers.file.packInSegments(source, target.get(), count, result, error, cutter->tap(),
                                                     cutter->lastCuts(), segments_, packers.segments)
                       : packers.file.pack(source, target.get(), count, result, error,
                                           cutter ? cutter->tap() : CutTap());
        if (!streamed) {
            return false;
        }
        if (cutter != nullptr && !cutter->finish(result, packed.chunked.emplace(), error)) {
            return false;
        }
        // Served as it is, whatever the umask was; flushed with the others
        // at commit.
        if (!finishNewFile(target, kServedFileMode, nullptr, 0, FileFlush::None)) {
            error = "cannot write its packed copy: " + errorText(errno);
            return false;
        }
        packed.entry.packedSize = static_cast<std::int32_t>(result.packedLength);
        packed.entry.unpackedSize = static_cast<std::int32_t>(result.length);
        packed.entry.crc = result.crc;
        packed.entry.sha256 = result.sha256;
        return true;
    }

    const std::vector<ReleaseFile>& files_;
    const PreviousManifest& previous_;
    const std::string& outDir_;
    const std::string& stagingDir_;
    const PackSettings& settings_;
    ProgressMeter& progress_;
    const unsigned threads_;
    SegmentPool segments_;
    std::vector<std::size_t> order_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex errorMutex_;
    PackResult result_;
};

}  // namespace

PackResult packFiles(const std::vector<ReleaseFile>& files, const PreviousManifest& previous,
                     const std::string& outDir, const std::string& stagingDir, const PackSettings& settings,
                     ProgressMeter& progress) {
    return PackJob(files, previous, outDir, stagingDir, settings, progress).run();
}

}  // namespace pack
