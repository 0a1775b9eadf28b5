#include "pack/pack_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_set>

#include "base/number_text.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "pack/chunk_store.h"
#include "pack/display_name.h"
#include "pack/manifest_file.h"
#include "pack/pack_job.h"
#include "pack/progress.h"
#include "pack/release_scan.h"
#include "pack/secret_key.h"
#include "pack/server_name_rules.h"
#include "pack/update_directory.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

void say(FILE* err, const std::string& message) {
    std::fprintf(err, "quorvel-pack: %s\n", message.c_str());
}

bool isInside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) {
            continue;  // a trailing separator
        }
        if (i == inner.end() || *i != *o) {
            return false;
        }
    }
    return true;
}

// Packing into the release (or the release into OUT_DIR) would read its own
// output or overwrite its input.
bool foldersOverlap(const std::string& releaseDir, const std::string& outDir) {
    std::error_code error;
    const fs::path release = fs::weakly_canonical(fs::absolute(releaseDir, error), error);
    const fs::path out = fs::weakly_canonical(fs::absolute(outDir, error), error);
    return isInside(out, release) || isInside(release, out);
}

// The release number a signed run signs: --release, or the previous
// update.release's plus one (1 when there is none). A number below the
// previous one would make every updater that installed it refuse this
// directory, so it takes --allow-older-release; so does a previous
// statement that cannot be read, whose number is then unknown.
bool chooseRelease(const Options& options, const std::string& outDir, std::uint64_t& release, std::string& error) {
    const std::string previousPath = outDir + "/" + kReleaseStatementName;
    struct stat info {};
    const bool hasPrevious = lstat(previousPath.c_str(), &info) == 0;
    ReleaseStatement previous;
    if (hasPrevious && !readUnverifiedRelease(previousPath, previous)) {
        if (!options.allowOlderRelease) {
            error = "cannot read the release number of the previous " + quotedName(previousPath) +
                    "; --allow-older-release with --release N signs anyway";
            return false;
        }
        release = options.release.value_or(1);
        return true;
    }
    if (!hasPrevious) {
        release = options.release.value_or(1);
        return true;
    }
    if (!options.release) {
        if (previous.release == std::numeric_limits<std::uint64_t>::max()) {
            error = "the previous update.release has the highest release number possible; give --release";
            return false;
        }
        release = previous.release + 1;
        return true;
    }
    release = *options.release;
    if (release < previous.release && !options.allowOlderRelease) {
        error = "--release " + unsignedDecimalText(release) + " is lower than the previous update.release's " +
                unsignedDecimalText(previous.release) +
                "; updaters that installed it would refuse this one (--allow-older-release packs it anyway)";
        return false;
    }
    return true;
}

}  // namespace

int runPack(const Options& options, FILE* out, FILE* err) {
    if (foldersOverlap(options.releaseDir, options.outDir)) {
        say(err, "OUT_DIR must not be RELEASE_DIR, inside it, or around it");
        return kUsage;
    }
    struct stat releaseInfo {};
    if (stat(options.releaseDir.c_str(), &releaseInfo) != 0) {
        say(err, "cannot read the release folder " + quotedName(options.releaseDir) + ": " + errorText(errno));
        return kFailed;
    }
    if (!S_ISDIR(releaseInfo.st_mode)) {
        say(err, "the release folder " + quotedName(options.releaseDir) + " is not a folder");
        return kFailed;
    }

    // A key that cannot sign must stop the run before anything is written.
    std::unique_ptr<SecretKey> signer;
    if (!options.secretKeyFile.empty()) {
        signer = std::make_unique<SecretKey>();
        std::string keyError;
        if (!signer->load(options.secretKeyFile, keyError)) {
            say(err, keyError + "; nothing was written");
            return kFailed;
        }
    }

    const ReleaseScan scan = scanRelease(options.releaseDir);
    std::vector<std::string> refusals = scan.refusals;
    reportServerNames(scan.files, false, refusals, err);
    if (refusals.empty()) {
        refusals = layoutConflicts(options.outDir, scan.files);
    }
    if (!refusals.empty()) {
        for (const std::string& refusal : refusals) {
            say(err, refusal);
        }
        say(err, std::to_string(refusals.size()) + (refusals.size() == 1 ? " problem" : " problems") +
                     "; nothing was written");
        return kFailed;
    }

    UpdateDirectory directory(options.outDir);
    std::string error;
    if (!directory.open(error)) {
        say(err, error);
        return kFailed;
    }
    ReleaseSigning signing;
    if (signer) {
        if (!chooseRelease(options, directory.path(), signing.release, error)) {
            say(err, error + "; nothing was written");
            return kFailed;
        }
        signing.key = signer.get();
    }
    const PreviousManifest previous = readPreviousManifest(options.outDir + "/" + workingFiles::kManifest);
    ChunkStore chunkStore(directory.path(), directory.stagingPath());
    if (!chunkStore.open(error)) {
        say(err, error);
        return kFailed;
    }

    const std::uint64_t totalBytes = std::accumulate(
        scan.files.begin(), scan.files.end(), std::uint64_t{0},
        [](std::uint64_t sum, const ReleaseFile& file) { return sum + file.size; });
    ProgressMeter progress(scan.files.size(), totalBytes, !options.quiet, err);
    PackSettings settings;
    settings.level = options.level;
    settings.jobs = options.jobs;
    settings.force = options.force;
    settings.hash = signer != nullptr;
    settings.chunkMinFile = options.chunkMinFile;
    settings.chunkStore = &chunkStore;
    const PackResult packed =
        packFiles(scan.files, previous, directory.path(), directory.stagingPath(), settings, progress);
    progress.finish();
    if (!packed.errors.empty()) {
        for (const std::string& message : packed.errors) {
            say(err, message);
        }
        say(err, "update.dat and the packed files were left as they were");
        return kFailed;
    }

    signing.signedAt = static_cast<std::int64_t>(std::time(nullptr));
    signing.expiresAt = signing.signedAt + options.expiresSeconds;
    if (!directory.commit(packed.files, error, signer ? &signing : nullptr, &chunkStore)) {
        say(err, error);
        return kFailed;
    }

    std::vector<std::string> pruneErrors;
    std::vector<std::string> removed;
    std::size_t chunksRemoved = 0;
    if (options.prune) {
        removed = directory.prune(previous, packed.files, pruneErrors);
        chunksRemoved = chunkStore.prune(chunkIndexOf(packed.files), pruneErrors);
    }

    std::size_t compressed = 0;
    std::size_t chunkedFiles = 0;
    std::size_t chunkCount = 0;
    std::uint64_t packedBytes = 0;
    std::unordered_set<std::string> current;
    for (const PackedFile& file : packed.files) {
        compressed += file.stagedPath.empty() ? 0 : 1;
        packedBytes += static_cast<std::uint64_t>(file.entry.packedSize);
        current.insert(file.entry.name);
        if (file.chunked) {
            ++chunkedFiles;
            chunkCount += file.chunked->chunks.size();
        }
        if (options.verbose) {
            std::fprintf(out, "%s %s\n", file.stagedPath.empty() ? "unchanged" : "compressed",
                         file.entry.name.c_str());
        }
    }
    for (const std::string& name : removed) {
        if (options.verbose) {
            std::fprintf(out, "removed %s\n", name.c_str());
        }
    }
    std::size_t stale = 0;
    for (const auto& entry : previous) {
        stale += current.count(entry.first) == 0 ? 1 : 0;
    }
    std::fflush(out);

    for (const std::string& message : pruneErrors) {
        say(err, message);
    }
    if (!options.quiet) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", progress.elapsedSeconds());
        std::string summary = std::to_string(packed.files.size()) + " files (" + std::to_string(compressed) +
                              " compressed, " + std::to_string(packed.files.size() - compressed) +
                              " unchanged), " + megabytesText(totalBytes) + " MB -> " + megabytesText(packedBytes) + " MB, " +
                              seconds;
        if (stale > 0) {
            summary += "; " + std::to_string(stale) + " no longer listed, " +
                       (options.prune ? std::to_string(removed.size()) + " of them removed"
                                      : std::string("their packed files kept (--prune removes them)"));
        }
        if (chunkedFiles > 0 || chunksRemoved > 0) {
            summary += "; " + std::to_string(chunkCount) + " chunks in " + std::to_string(chunkedFiles) + " files, " +
                       std::to_string(chunkStore.stagedCount()) + " new";
            if (chunksRemoved > 0) {
                summary += ", " + std::to_string(chunksRemoved) + " unused removed";
            }
        }
        if (signer) {
            summary += "; signed, public key " + signer->publicKeyHex() + ", release " +
                       unsignedDecimalText(signing.release) + ", expires in " +
                       decimalText(options.expiresSeconds / 3600) + " h";
        }
        say(err, summary);
    }
    return pruneErrors.empty() ? 0 : kFailed;
}

int runKeygen(const Options& options, FILE* out, FILE* err) {
    SecretKey key;
    std::string error;
    if (!key.generate(error) || !key.save(options.keygenFile, error)) {
        say(err, error);
        return kFailed;
    }
    // stdout carries the public key alone, for KEY=$(quorvel-pack keygen ...).
    std::fprintf(out, "%s\n", key.publicKeyHex().c_str());
    std::fflush(out);
    say(err, "secret key written to " + quotedName(options.keygenFile) +
                 " (mode 0600); keep it private and off the update server");
    return 0;
}

}  // namespace pack
