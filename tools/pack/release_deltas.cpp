// One run's deltas: the changed files (and the unchanged ones lacking a
// spaced base's delta) shared out among --jobs workers, largest first; for
// each, its kept versions a spaced distance back (or just the lacking ones)
// unpacked one by one and handed to its FileDeltas, which makes each
// base's delta at once and stages the frames; then every file's deltas (made now or
// carried forward) placed in the release's delta file by how far back
// their bases are; after the commit every packed copy is linked in as the
// newest release.
#include "pack/release_deltas.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <set>
#include <system_error>

#include "base/checksum.h"
#include "base/file_descriptor.h"
#include "base/small_file.h"
#include "base/text.h"
#include "format/binary_delta.h"
#include "pack/delta_writer.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

// Where a changed file's frames wait for the release's delta file.
std::string framesPathOf(const std::string& stagingDir, std::size_t file) {
    return stagingDir + "/delta-frames-" + std::to_string(file);
}

}  // namespace

ReleaseDeltas::ReleaseDeltas(std::string basesFolder, std::size_t depth)
    : bases_(std::move(basesFolder), depth), depth_(depth) {}

bool ReleaseDeltas::open(const std::string& outDir, const PreviousManifest& previous, std::string& error) {
    std::string ignored;
    if (!readDeltaIndex(outDir + "/" + deltaIndex::kIndexName, DeltaIndexLimits(), previous_, ignored)) {
        previous_.files.clear();
    }
    manifest_ = &previous;
    if (!bases_.open(error)) return false;
    adoptCurrent_ = bases_.releaseCount() == 0;
    keptShift_ = newestKeptIsPrevious() ? 0 : 1;
    return true;
}

bool ReleaseDeltas::newestKeptIsPrevious() const {
    if (bases_.releaseCount() == 0 || manifest_ == nullptr || manifest_->empty()) return false;
    return std::all_of(manifest_->begin(), manifest_->end(), [&](const auto& listed) {
        const std::optional<FileVersion> kept = bases_.releaseVersionsOf(listed.first).front();
        return kept && listed.second.unpackedSize >= 0 &&
               kept->size == static_cast<std::uint64_t>(listed.second.unpackedSize) && kept->crc == listed.second.crc;
    });
}

std::size_t ReleaseDeltas::sectionOf(const std::string& name, const FileVersion& base) const {
    const std::vector<std::optional<FileVersion>> kept = bases_.releaseVersionsOf(name);
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (kept[k] && kept[k]->sha256 == base.sha256) return k + 1 + keptShift_;
    }
    return 1;  // none kept: the directory's current copy, the previous release
}

std::vector<std::size_t> ReleaseDeltas::sectionsOf(const std::string& name, const DeltaFile& entry) const {
    std::vector<std::size_t> sections;
    for (const IndexedDelta& delta : entry.deltas) sections.push_back(sectionOf(name, delta.base));
    return sections;
}

bool ReleaseDeltas::takeCurrentCopy(const std::string& name, const std::string& outDir,
                                    const BaseTaker& take, std::string& error) {
    // The previous release is the directory's current copy; the kept list
    // lacks it when the bases folder is new or lost, or when runs without
    // deltas came between.
    if (manifest_ == nullptr) return true;
    const auto listed = manifest_->find(name);
    if (listed == manifest_->end() || listed->second.unpackedSize < 0) return true;
    const auto size = static_cast<std::uint64_t>(listed->second.unpackedSize);
    const std::uint32_t crc = listed->second.crc;
    const std::vector<KeptVersion> kept = bases_.versionsOf(name);
    const bool held = std::any_of(kept.begin(), kept.end(), [&](const KeptVersion& version) {
        return version.version.size == size && version.version.crc == crc;
    });
    KeptVersion copy;
    std::string bytes, unused;
    const std::string packedPath = outDir + "/" + name;
    // An unreadable or altered copy is no base: the file goes without that delta.
    if (held || !unpackListedCopy(packedPath, size, crc, copy, bytes, unused)) return true;
    if (adoptCurrent_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!bases_.keep(name, copy.version, packedPath, error)) return false;
        adopted_ = true;
    }
    return take(bytes, copy.version);
}

bool ReleaseDeltas::forEachBase(const std::string& name, const std::string& outDir,
                                const std::vector<KeptVersion>* only,
                                const BaseTaker& take, std::string& error) {
    if (only == nullptr && !takeCurrentCopy(name, outDir, take, error)) return false;
    const std::vector<KeptVersion> kept = only != nullptr ? *only : spacedBasesOf(name);
    std::string bytes;
    for (const KeptVersion& version : kept) {
        std::string damaged;
        // A kept copy edited in place (it is a link to what was the packed
        // copy) costs that delta, not the release.
        if (!unpackVersion(version, bytes, damaged)) {
            std::lock_guard<std::mutex> lock(mutex_);
            warnings_.push_back(name + ": the kept version " + damaged + "; no delta from it");
            continue;
        }
        if (!take(bytes, version.version)) return false;
    }
    return true;
}

std::vector<KeptVersion> ReleaseDeltas::spacedBasesOf(const std::string& name) const {
    // The kept releases start one further back when the directory's
    // current copy, not the newest kept release, is the previous one.
    return bases_.spacedVersionsOf(name, 1 + keptShift_);
}

std::vector<KeptVersion> ReleaseDeltas::untriedBasesOf(const std::string& name, const FileVersion& current) const {
    const std::vector<std::optional<FileVersion>> byRelease = bases_.releaseVersionsOf(name);
    const std::size_t first = 1 + keptShift_;  // how far back byRelease[0] is
    // The runs since the current version came: it is in the releases that
    // far back (with keptShift_, the directory's copy, one back, is it).
    std::size_t since = first - 1;
    while (since + 1 - first < byRelease.size() && byRelease[since + 1 - first] == current) ++since;
    // Each of those runs saw every base one release nearer than the one
    // after it, and made deltas from those then a spaced distance back.
    const auto triedBefore = [&](const FileVersion& base) {
        for (std::size_t k = 0; k < byRelease.size(); ++k) {
            if (!(byRelease[k] == base)) continue;
            const std::size_t back = first + k;
            for (std::size_t run = 1; run <= since && run < back; ++run) {
                if (isSpacedDistance(back - run)) return true;
            }
        }
        return false;
    };
    std::vector<KeptVersion> untried;
    for (KeptVersion& base : spacedBasesOf(name)) {
        if (!(base.version == current) && !triedBefore(base.version)) untried.push_back(std::move(base));
    }
    return untried;
}

ReleaseDeltas::UnchangedDeltas ReleaseDeltas::unchangedDeltas(const std::string& name,
                                                             const FileVersion& version) const {
    UnchangedDeltas deltas;
    deltas.missing = untriedBasesOf(name, version);
    const auto found = previous_.files.find(name);
    if (found == previous_.files.end() || !(found->second.target == version)) return deltas;
    const DeltaFile& old = found->second;
    std::set<std::string> kept;
    for (const KeptVersion& base : bases_.versionsOf(name)) kept.insert(base.version.sha256);
    DeltaFile entry{old.target, old.deltaFile, {}};
    for (const IndexedDelta& delta : old.deltas) {
        if (kept.count(delta.base.sha256) == 0) continue;
        entry.deltas.push_back(delta);
        std::erase_if(deltas.missing, [&](const KeptVersion& base) { return base.version == delta.base; });
    }
    if (!entry.deltas.empty()) deltas.carried = std::move(entry);
    return deltas;
}

bool ReleaseDeltas::makeDeltas(const DeltaJob& job, const std::string& outDir, DeltaBudget& budget,
                               std::optional<DeltaFile>& made, std::string& error) {
    const std::string& name = job.packed->entry.name;
    // An unchanged file's packed copy is the one in the directory.
    const std::string packedPath = job.packed->stagedPath.empty() ? outDir + "/" + name : job.packed->stagedPath;
    std::error_code failure;
    const std::uintmax_t packedSize = fs::file_size(packedPath, failure);
    if (failure) {
        error = packedPath + ": " + failure.message();
        return false;
    }
    const FileVersion version{job.file->size, job.packed->entry.crc, job.packed->entry.sha256};
    FileDeltas deltas(budget);
    if (!deltas.open({job.file->sourcePath, version, packedSize, binaryDelta::kDefaultLevel}, error)) {
        error = name + ": " + error;
        return false;
    }
    const auto take = [&](const std::string& bytes, const FileVersion& base) {
        return deltas.addBase(bytes, base, error);
    };
    if (!forEachBase(name, outDir, job.only.empty() ? nullptr : &job.only, take, error)) return false;
    DeltaFile entry;
    fs::remove(job.framesPath, failure);
    if (!deltas.stage(job.framesPath, entry, error)) {
        error = name + ": " + error;
        return false;
    }
    if (!entry.deltas.empty()) made = std::move(entry);
    return true;
}

bool ReleaseDeltas::makeAll(const std::vector<DeltaJob>& jobs, const std::string& outDir, unsigned workerCount,
                            std::vector<std::optional<DeltaFile>>& made, std::string& error) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::string firstError;
    DeltaBudget budget(DeltaBudget::kPerJob * std::max(1u, workerCount));
    const auto work = [&]() noexcept {
        std::string failed;
        try {
            for (std::size_t n; !stop.load() && (n = next.fetch_add(1)) < jobs.size();) {
                if (!makeDeltas(jobs[n], outDir, budget, made[jobs[n].index], failed)) break;
            }
        } catch (const std::exception& e) {
            failed = std::string("delta worker failed: ") + e.what();
        } catch (...) {
            failed = "delta worker failed";
        }
        if (!failed.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (firstError.empty()) firstError = failed;
            stop.store(true);
        }
    };
    const unsigned threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(workerCount, jobs.size())));
    std::vector<std::thread> workers;
    for (unsigned worker = 1; worker < threads; ++worker) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    error = firstError;
    return firstError.empty();
}

std::vector<ReleaseDeltas::DeltaJob> ReleaseDeltas::planJobs(const std::vector<ReleaseFile>& files,
                                                             const std::vector<PackedFile>& packed,
                                                             const std::string& stagingDir,
                                                             std::vector<UnchangedDeltas>& unchanged) const {
    std::vector<DeltaJob> jobs;
    unchanged.assign(packed.size(), UnchangedDeltas());
    for (std::size_t i = 0; i < packed.size() && i < files.size(); ++i) {
        if (files[i].size > binaryDelta::kMaxFileSize) continue;
        DeltaJob job{i, &files[i], &packed[i], framesPathOf(stagingDir, i), {}};
        if (packed[i].stagedPath.empty()) {
            // Unchanged: its earlier deltas carried, and made now only from
            // the spaced bases none of them reaches (a file changed one
            // release ago lacks the one from its version six back, which
            // was five back then).
            unchanged[i] = unchangedDeltas(packed[i].entry.name,
                                           FileVersion{files[i].size, packed[i].entry.crc, packed[i].entry.sha256});
            if (unchanged[i].missing.empty()) continue;
            job.only = unchanged[i].missing;
        }
        jobs.push_back(std::move(job));
    }
    // Largest first, so one big file does not start last and run alone.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const DeltaJob& a, const DeltaJob& b) { return a.file->size > b.file->size; });
    return jobs;
}

bool ReleaseDeltas::write(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
                          const std::string& outDir, const std::string& stagingDir, unsigned jobs,
                          std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    const std::string folder = outDir + "/" + deltaIndex::kDeltaFolder;
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
        error = folder + ": " + failure.message();
        return false;
    }
    std::vector<UnchangedDeltas> unchanged;
    const std::vector<DeltaJob> planned = planJobs(files, packed, stagingDir, unchanged);
    std::vector<std::optional<DeltaFile>> made(packed.size());
    if (!makeAll(planned, outDir, jobs, made, error)) return false;

    ReleaseDeltaFile release;
    for (std::size_t i = 0; i < packed.size() && i < files.size(); ++i) {
        const std::string& name = packed[i].entry.name;
        if (unchanged[i].carried) {
            std::vector<std::size_t> sections = sectionsOf(name, *unchanged[i].carried);
            const std::string source = folder + "/" + unchanged[i].carried->deltaFile;
            release.add(name, std::move(*unchanged[i].carried), source, std::move(sections), true);
        }
        if (made[i]) {
            std::vector<std::size_t> sections = sectionsOf(name, *made[i]);
            release.add(name, std::move(*made[i]), framesPathOf(stagingDir, i), std::move(sections), false);
        }
    }
    const bool written = release.write(stagingDir + "/" + deltaIndex::kDeltaFolder + ".new", folder, index_, error);
    for (const DeltaJob& job : planned) fs::remove(job.framesPath, failure);
    makingSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!written) return false;
    for (const auto& [name, file] : index_.files) deltaCount_ += file.deltas.size();
    carriedCount_ = release.carriedDeltas();
    deltaBytes_ = release.length();
    std::sort(warnings_.begin(), warnings_.end());
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);  // no delta kept, none left before
    // The adopted copies are listed now, before the commit replaces them:
    // the links keep them once it does.
    return !adopted_ || bases_.commit(error);
}

bool ReleaseDeltas::keep(const std::vector<ReleaseFile>& files, const std::vector<PackedFile>& packed,
                         const std::string& outDir, std::string& error) {
    for (std::size_t i = 0; i < packed.size() && i < files.size(); ++i) {
        const ManifestEntry& entry = packed[i].entry;
        if (files[i].size > binaryDelta::kMaxFileSize) continue;  // never a base
        const FileVersion version{files[i].size, entry.crc, entry.sha256};
        if (!bases_.keep(entry.name, version, outDir + "/" + entry.name, error)) return false;
    }
    return bases_.commit(error);
}

std::string ReleaseDeltas::summary() const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", makingSeconds_);
    return "; " + std::to_string(deltaCount_) + " deltas for " + std::to_string(index_.files.size()) + " files, " +
           megabytesText(deltaBytes_) + " MB, made in " + seconds +
           (carriedCount_ > 0 ? ", " + std::to_string(carriedCount_) + " carried forward" : std::string());
}

std::size_t removeUnlistedDeltaFiles(const std::string& outDir, std::initializer_list<const DeltaIndex*> kept,
                                     std::vector<std::string>& errors) {
    const fs::path folder = fs::path(outDir) / deltaIndex::kDeltaFolder;
    std::set<std::string> named;
    for (const DeltaIndex* index : kept) {
        for (const auto& [name, file] : index->files) named.insert(file.deltaFile);
    }
    std::size_t removed = 0;
    std::error_code failure;
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
        const std::string entry = it->path().filename().string();
        if (!isLowerHex(entry, 64) || named.count(entry) != 0) continue;
        std::error_code removeFailure;
        if (fs::remove(it->path(), removeFailure)) {
            ++removed;
        } else if (removeFailure) {
            errors.push_back("cannot remove " + it->path().string() + ": " + removeFailure.message());
        }
    }
    if (failure && failure != std::errc::no_such_file_or_directory) {
        errors.push_back("cannot read " + folder.string() + ": " + failure.message());
    }
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
    return removed;
}

}  // namespace pack
