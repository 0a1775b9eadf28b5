// A run, step by step: the folders checked ─► the key loaded ─► the release
// scanned and refused or accepted ─► OUT_DIR opened and locked, the release
// number chosen, the previous update.dat and update.idx read ─► every file
// packed into staging ─► committed ─► pruned ─► the files listed on out and
// the summary said on err. A step that fails says why on err and ends the
// run with its exit status.
#include "pack/pack_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "format/delta_index.h"
#include "format/mirror_file.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "pack/chunk_lists.h"
#include "pack/display_name.h"
#include "pack/layout_conflicts.h"
#include "pack/manifest_file.h"
#include "pack/pack_job.h"
#include "pack/progress.h"
#include "pack/release_deltas.h"
#include "pack/release_scan.h"
#include "pack/secret_key.h"
#include "pack/server_name_rules.h"
#include "pack/update_directory.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

// Exit statuses besides 0: kFailed for refused input or a failed step, kUsage when the folders
// given cannot work together.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Every message goes out prefixed with the tool's name and ended by a line feed, one line per
// call.
void say(FILE* err, const std::string& message) {
    std::fprintf(err, "quorvel-pack: %s\n", message.c_str());
}

// Flushes what out holds; false when any of it, now or earlier, was lost.
bool finishOutput(FILE* out) {
    // The && runs fflush first, so ferror also sees an error that the flush itself just raised.
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

// Compares whole path components, not text: true when inner equals outer or lies beneath it. With
// outer /srv/rel, inner /srv/rel/out gives true, but /srv/release gives false, because "rel" and
// "release" differ as components even though one is a text prefix of the other.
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
    // Both paths are made absolute and normalized, symlinks resolved where the path exists, so
    // "out/../rel" and "rel" compare as the same folder.
    const fs::path release = fs::weakly_canonical(fs::absolute(releaseDir, error), error);
    const fs::path out = fs::weakly_canonical(fs::absolute(outDir, error), error);
    // Tested in both directions, so equal folders, either inside the other, all count as
    // overlapping.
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
    // lstat, so a symbolic link at that name counts as a previous statement even when it leads
    // nowhere; it then has to be readable.
    const bool hasPrevious = lstat(previousPath.c_str(), &info) == 0;
    ReleaseStatement previous;
    if (hasPrevious && !readUnverifiedRelease(previousPath, previous)) {
        if (!options.allowOlderRelease) {
            error = "cannot read the release number of the previous " + quotedName(previousPath) +
                    "; --allow-older-release with --release N signs anyway";
            return false;
        }
        // With the previous number unknown, nothing is compared: --release is taken as given, or
        // 1.
        release = options.release.value_or(1);
        return true;
    }
    if (!hasPrevious) {
        release = options.release.value_or(1);
        return true;
    }
    if (!options.release) {
        // Adding 1 to the largest value would wrap to 0, so the next number cannot be derived.
        if (previous.release == std::numeric_limits<std::uint64_t>::max()) {
            error = "the previous update.release has the highest release number possible; give --release";
            return false;
        }
        // Previous release 41, no --release: this run signs 42.
        release = previous.release + 1;
        return true;
    }
    release = *options.release;
    // Only a strictly lower number needs the flag: previous 42 with --release 42 passes; --release
    // 41 is refused.
    if (release < previous.release && !options.allowOlderRelease) {
        error = "--release " + unsignedDecimalText(release) + " is lower than the previous update.release's " +
                unsignedDecimalText(previous.release) +
                "; updaters that installed it would refuse this one (--allow-older-release packs it anyway)";
        return false;
    }
    return true;
}

// What the run did, counted for the summary.
struct PackTally {
    std::size_t compressed = 0;
    std::size_t chunkedFiles = 0;
    std::size_t chunkCount = 0;
    std::size_t chunksCutNow = 0;  // of files packed in this run
    std::uint64_t packedBytes = 0;
    std::size_t stale = 0;  // listed by the previous update.dat, not by this one
};

// A file counts as compressed when it has a staged path. Stale counts names of the previous
// update.dat absent from this run: previous a, b, c and now a, b, d give stale 1.
PackTally tallyFiles(const std::vector<PackedFile>& files, const PreviousManifest& previous) {
    PackTally tally;
    std::unordered_set<std::string> current;
    for (const PackedFile& file : files) {
        tally.compressed += file.stagedPath.empty() ? 0 : 1;
        // Unchanged files count too, so this is the packed size of everything this update.dat
        // lists.
        tally.packedBytes += static_cast<std::uint64_t>(file.entry.packedSize);
        current.insert(file.entry.name);
        if (file.chunked) {
            ++tally.chunkedFiles;
            tally.chunkCount += file.chunked->chunks.size();
            // Chunks are counted as cut now only for files that were compressed this run.
            tally.chunksCutNow += file.stagedPath.empty() ? 0 : file.chunked->chunks.size();
        }
    }
    for (const auto& entry : previous) {
        tally.stale += current.count(entry.first) == 0 ? 1 : 0;
    }
    return tally;
}

class PackRun {
public:
    // directory_ is declared before chunkLists_, so it is built first and its path() is ready when
    // chunkLists_ is constructed from it.
    PackRun(const Options& options, FILE* out, FILE* err)
        : options_(options),
          out_(out),
          err_(err),
          directory_(options.outDir),
          chunkLists_(directory_.path()) {}

    int run() {
        // The || stops at the first step that returns false; every step up to commit must succeed.
        // fail() has already said why and set exitCode_.
        if (!checkFolders() || !loadKey() || !scanAndRefuse() || !openOutDir() || !packAll() || !writeDeltas() ||
            !commit()) {
            return exitCode_;
        }
        // From here the update directory is committed; failures of keeping, pruning or listing
        // only gather messages and turn the status to 1.
        keepVersions();
        prune();
        const bool listed = listFiles();
        // Prune and keep errors are said after the file list and before the summary.
        for (const std::string& message : pruneErrors_) {
            say(err_, message);
        }
        if (!options_.quiet) {
            say(err_, summaryText());
        }
        return pruneErrors_.empty() && listed ? 0 : kFailed;
    }

private:
    // Always false, so a step can end with return fail(...).
    bool fail(const std::string& message, int exitCode = kFailed) {
        say(err_, message);
        exitCode_ = exitCode;
        return false;
    }

    bool checkFolders() {
        // The overlap test comes first and works on paths alone, so it applies even when a folder
        // does not exist.
        if (foldersOverlap(options_.releaseDir, options_.outDir)) {
            return fail("OUT_DIR must not be RELEASE_DIR, inside it, or around it", kUsage);
        }
        struct stat releaseInfo {};
        if (stat(options_.releaseDir.c_str(), &releaseInfo) != 0) {
            return fail("cannot read the release folder " + quotedName(options_.releaseDir) + ": " +
                        errorText(errno));
        }
        if (!S_ISDIR(releaseInfo.st_mode)) {
            return fail("the release folder " + quotedName(options_.releaseDir) + " is not a folder");
        }
        // The bases folder matters only when deltas are made.
        if (options_.deltaDepth > 0 && (foldersOverlap(basesFolder(), options_.outDir) ||
                                        foldersOverlap(basesFolder(), options_.releaseDir))) {
            return fail("--delta-bases must be outside OUT_DIR and RELEASE_DIR", kUsage);
        }
        return true;
    }

    std::string basesFolder() const {
        // Without --delta-bases it sits beside OUT_DIR: /srv/upd gives /srv/upd.bases.
        return options_.deltaBases.empty() ? options_.outDir + ".bases" : options_.deltaBases;
    }

    // A key that cannot sign must stop the run before anything is written.
    bool loadKey() {
        // No key file: an unsigned run. signer_ stays null, so no release number is chosen and
        // commit gets no signing data.
        if (options_.secretKeyFile.empty()) {
            return true;
        }
        signer_ = std::make_unique<SecretKey>();
        std::string keyError;
        if (!signer_->load(options_.secretKeyFile, keyError)) {
            return fail(keyError + "; nothing was written");
        }
        return true;
    }

    bool scanAndRefuse() {
        scan_ = scanRelease(options_.releaseDir);
        // A copy, so the scan keeps its own refusals while the server-name problems are added
        // here.
        std::vector<std::string> refusals = scan_.refusals;
        reportServerNames(scan_.files, options_.strictNames, refusals, err_);
        // Conflicts with OUT_DIR are looked for only when the release itself raised no problem.
        if (refusals.empty()) {
            refusals = layoutConflicts(options_.outDir, scan_.files);
        }
        if (refusals.empty()) {
            return true;
        }
        for (const std::string& refusal : refusals) {
            say(err_, refusal);
        }
        // Three refusals end with "3 problems; nothing was written".
        return fail(std::to_string(refusals.size()) + (refusals.size() == 1 ? " problem" : " problems") +
                    "; nothing was written");
    }

    // Locks OUT_DIR, chooses the release number and reads what the previous
    // run left: update.dat and update.idx.
    bool openOutDir() {
        std::string error;
        if (!directory_.open(error)) {
            return fail(error);
        }
        if (signer_) {
            // The release number is chosen from OUT_DIR's statement only after open() has
            // succeeded.
            if (!chooseRelease(options_, directory_.path(), signing_.release, error)) {
                return fail(error + "; nothing was written");
            }
            // signing_.key borrows from signer_, which lives as long as this run.
            signing_.key = signer_.get();
        }
        previous_ = readPreviousManifest(options_.outDir + "/" + workingFiles::kManifest);
        // Players holding it may still fetch what it names; an unreadable one names nothing.
        std::string ignored;
        if (!readDeltaIndex(options_.outDir + "/" + deltaIndex::kIndexName, DeltaIndexLimits(), previousDeltas_,
                            ignored)) {
            // Cleared so an index that failed part way is not used by prune.
            previousDeltas_.files.clear();
        }
        chunkLists_.open();
        if (options_.deltaDepth > 0) {
            // deltas_ is engaged only for a positive depth; its presence is what later steps test
            // for deltas being on.
            deltas_.emplace(basesFolder(), options_.deltaDepth);
            if (!deltas_->open(directory_.path(), previous_, error)) {
                return fail(error + "; nothing was written");
            }
        }
        return true;
    }

    bool packAll() {
        // The uint64 start value makes the sum uint64; the accumulator takes the type of the
        // initial value.
        totalBytes_ = std::accumulate(scan_.files.begin(), scan_.files.end(), std::uint64_t{0},
                                      [](std::uint64_t sum, const ReleaseFile& file) { return sum + file.size; });
        // Quiet only stops drawing; the meter still times the run for the summary.
        progress_.emplace(scan_.files.size(), totalBytes_, !options_.quiet, err_);
        PackSettings settings;
        settings.level = options_.level;
        settings.jobs = options_.jobs;
        settings.force = options_.force;
        // Every kept version is named by its SHA-256.
        settings.hash = signer_ != nullptr || options_.deltaDepth > 0;
        settings.chunkMinFile = options_.chunkMinFile;
        settings.chunkLists = &chunkLists_;
        packed_ = packFiles(scan_.files, previous_, directory_.path(), directory_.stagingPath(), settings, *progress_);
        // With deltas the line goes on while they are made.
        if (!deltas_ || !packed_.errors.empty()) {
            progress_->finish();
        }
        if (packed_.errors.empty()) {
            return true;
        }
        for (const std::string& message : packed_.errors) {
            say(err_, message);
        }
        return fail("update.dat and the packed files were left as they were");
    }

    bool writeDeltas() {
        std::string error;
        if (deltas_) {
            // Files with a staged copy are those compressed this run.
            const std::size_t changed = static_cast<std::size_t>(std::count_if(
                packed_.files.begin(), packed_.files.end(), [](const PackedFile& file) { return !file.stagedPath.empty(); }));
            progress_->startStep("deltas of " + std::to_string(changed) + " changed files");
            const bool written = deltas_->write(scan_.files, packed_.files, directory_.path(),
                                                directory_.stagingPath(), options_.jobs, error);
            progress_->finish();
            if (!written) {
                return fail(error + "; update.dat and the packed files were left as they were");
            }
        }
        // Warnings are said only when deltas were made; otherwise the loop runs over an empty
        // list.
        for (const std::string& warning : deltas_ ? deltas_->warnings() : std::vector<std::string>()) {
            say(err_, "warning: " + warning);
        }
        return true;
    }

    // The release just committed becomes the newest kept version of each
    // file; a failure is reported, but the update directory stands.
    void keepVersions() {
        std::string error;
        if (deltas_ && !deltas_->keep(scan_.files, packed_.files, directory_.path(), error)) {
            pruneErrors_.push_back("the update directory was written, but its versions were not kept for deltas: " +
                                   error);
        }
    }

    bool commit() {
        // Seconds of the wall clock; expiresAt adds the lifetime, e.g. signedAt 1000 with 86400
        // gives 87400. Filled on every run, passed to commit only when signing.
        signing_.signedAt = static_cast<std::int64_t>(std::time(nullptr));
        signing_.expiresAt = signing_.signedAt + options_.expiresSeconds;
        signing_.channel = options_.channel;
        // No mirrors given: an empty mirror list.
        signing_.mirrorList = options_.mirrors.empty() ? std::string() : mirrorListText(options_.mirrors);
        std::string error;
        // A null pointer tells commit to leave out the signature, or the delta index.
        if (!directory_.commit(packed_.files, error, signer_ ? &signing_ : nullptr,
                               deltas_ ? &deltas_->index() : nullptr)) {
            return fail(error);
        }
        return true;
    }

    // By default the delta files neither this update.delta nor the one it
    // replaced names go, so the directory holds about two releases of
    // deltas; --prune goes further (only this one's), --keep-all keeps all.
    void prune() {
        // A run without deltas uses an empty index, so under --prune every delta file counts as
        // unlisted.
        const DeltaIndex current = deltas_ ? deltas_->index() : DeltaIndex();
        if (options_.prune) {
            // The names removed feed the --verbose list and the stale summary; without --prune
            // removed_ stays empty.
            removed_ = directory_.prune(previous_, packed_.files, pruneErrors_);
            chunksRemoved_ = removeLegacyChunkStore(directory_.path(), pruneErrors_);
            deltaFilesRemoved_ = removeUnlistedDeltaFiles(directory_.path(), {&current}, pruneErrors_);
        } else if (!options_.keepAll) {
            deltaFilesRemoved_ =
                removeUnlistedDeltaFiles(directory_.path(), {&current, &previousDeltas_}, pruneErrors_);
        }
    }

    // --verbose: each file as compressed, unchanged or removed, on out.
    // False, said on err, when the list could not be written whole.
    bool listFiles() {
        bool written = true;
        if (options_.verbose) {
            for (const PackedFile& file : packed_.files) {
                // fprintf is called before written is tested, so every line is still tried after
                // one failed.
                written = std::fprintf(out_, "%s %s\n", file.stagedPath.empty() ? "unchanged" : "compressed",
                                       file.entry.name.c_str()) >= 0 &&
                          written;
            }
            for (const std::string& name : removed_) {
                written = std::fprintf(out_, "removed %s\n", name.c_str()) >= 0 && written;
            }
        }
        if (!finishOutput(out_) || !written) {
            say(err_, "the list of files could not be written to standard output (" + errorText(errno) +
                          "); the update directory was written");
            return false;
        }
        return true;
    }

    std::string summaryText() const {
        // Recounted on each call from the files packed and the previous update.dat.
        const PackTally tally = tallyFiles(packed_.files, previous_);
        return filesSummary(tally) + staleSummary(tally) + chunksSummary(tally) +
               (deltas_ ? deltas_->summary() : std::string()) +
               (deltaFilesRemoved_ > 0 ? "; " + std::to_string(deltaFilesRemoved_) + " delta files removed"
                                       : std::string()) +
               signingSummary();
    }

    std::string filesSummary(const PackTally& tally) const {
        char seconds[32];
        // Measured from when the meter was built in packAll, so this time takes in packing,
        // deltas, commit and pruning.
        std::snprintf(seconds, sizeof seconds, "%.1f s", progress_->elapsedSeconds());
        return std::to_string(packed_.files.size()) + " files (" + std::to_string(tally.compressed) +
               " compressed, " + std::to_string(packed_.files.size() - tally.compressed) + " unchanged), " +
               megabytesText(totalBytes_) + " MB -> " + megabytesText(tally.packedBytes) + " MB, " + seconds;
    }

    std::string staleSummary(const PackTally& tally) const {
        if (tally.stale == 0) {
            return {};
        }
        return "; " + std::to_string(tally.stale) + " no longer listed, " +
               (options_.prune ? std::to_string(removed_.size()) + " of them removed"
                               : std::string("their packed files kept (--prune removes them)"));
    }

    std::string chunksSummary(const PackTally& tally) const {
        if (tally.chunkedFiles == 0 && chunksRemoved_ == 0) {
            return {};
        }
        std::string text = "; " + std::to_string(tally.chunkCount) + " chunks in " +
                           std::to_string(tally.chunkedFiles) + " files, " + std::to_string(tally.chunksCutNow) +
                           " cut now";
        if (chunksRemoved_ > 0) {
            text += ", " + std::to_string(chunksRemoved_) + " chunks of the old chunk store removed";
        }
        return text;
    }

    std::string signingSummary() const {
        if (!signer_) {
            return {};
        }
        return "; signed, public key " + signer_->publicKeyHex() + ", release " +
               unsignedDecimalText(signing_.release) + ", expires in " +
               decimalText(options_.expiresSeconds / 3600) + " h";
    }

    const Options& options_;
    FILE* out_;
    FILE* err_;
    // Stays kFailed unless fail() is given another status.
    int exitCode_ = kFailed;
    std::unique_ptr<SecretKey> signer_;
    ReleaseScan scan_;
    UpdateDirectory directory_;
    ReleaseSigning signing_;
    PreviousManifest previous_;
    ChunkLists chunkLists_;
    // Engaged only when --delta-depth is above 0.
    std::optional<ReleaseDeltas> deltas_;
    DeltaIndex previousDeltas_;
    std::size_t deltaFilesRemoved_ = 0;
    std::uint64_t totalBytes_ = 0;
    // Built in packAll, once the scan has given the totals.
    std::optional<ProgressMeter> progress_;
    PackResult packed_;
    std::vector<std::string> pruneErrors_;
    std::vector<std::string> removed_;
    std::size_t chunksRemoved_ = 0;
};

}  // namespace

// Any exception from run(), std::exception or not, becomes status 1 with a message on err.
int runReportingUnexpected(const std::function<int()>& run, FILE* err) {
    try {
        return run();
    } catch (const std::exception& exception) {
        say(err, std::string("unexpected error: ") + exception.what());
    } catch (...) {
        say(err, "unexpected error");
    }
    return kFailed;
}

int runPack(const Options& options, FILE* out, FILE* err) {
    // The temporary PackRun, with its key, scan and progress meter, is destroyed once run()
    // returns.
    return PackRun(options, out, err).run();
}

int runKeygen(const Options& options, FILE* out, FILE* err) {
    SecretKey key;
    std::string error;
    // save is not tried when generate fails; error holds the message of whichever step failed.
    if (!key.generate(error) || !key.save(options.keygenFile, error)) {
        say(err, error);
        return kFailed;
    }
    // stdout carries the public key alone, for KEY=$(quorvel-pack keygen ...).
    const bool printed = std::fprintf(out, "%s\n", key.publicKeyHex().c_str()) >= 0;
    // As in listFiles: a failed flush or an earlier lost write both count as not printed.
    if (!finishOutput(out) || !printed) {
        say(err, "the public key could not be written to standard output (" + errorText(errno) +
                     "): it is lost there, but the secret key written to " + quotedName(options.keygenFile) +
                     " holds it (its last 64 hex digits)");
        return kFailed;
    }
    say(err, "secret key written to " + quotedName(options.keygenFile) +
                 " (mode 0600); keep it private and off the update server");
    return 0;
}

}  // namespace pack
