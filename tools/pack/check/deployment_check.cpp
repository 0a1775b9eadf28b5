// Each URL ─► the small files, streamed to disk within the updater's caps
// (judged, compared with UPDATE_DIR, against each other) ─► update.dat's
// entries within the updater's limits, update.idx's chunk lists and
// update.delta's deltas ─► every listed file (or a sample), its chunks and
// its deltas checked as served ─► one Range request ─► the mirror's table;
// with several URLs, then their releases compared ─► the exit status.
#include "check/deployment_check.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <set>

#include "base/log_text.h"
#include "base/text.h"
#include "check/check_report.h"
#include "check/delta_ranges.h"
#include "check/listed_files.h"
#include "check/mirror_releases.h"
#include "check/served_files.h"
#include "check/site_files.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "pack/server_name_rules.h"
#include "transfer/site_address.h"
#include "transfer/transfer_session.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

constexpr int kProblem = 1;
constexpr int kUsage = 2;

// A folder of its own for one mirror's small files as served (the format
// readers take them by path), removed with everything in it.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-check-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~WorkFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What an index line giving this size is told: the line's own size, or
// how update.dat spells it when the size alone agrees.
std::string sizeDisagreement(const std::string& indexName, std::uint64_t size, const ListedFile& file) {
    return indexName + " gives it " + unsignedDecimalText(size) + " bytes, update.dat " +
           (size == file.unpacked ? "spells that size otherwise in its third field"
                                  : "lists " + unsignedDecimalText(file.unpacked));
}

// Drops the entries of files update.dat lists with another size (a problem
// each: the updater refuses the line before fetching) or CRC-32 (a warning
// each); the updater uses no others. versionOf gives an entry's size and
// CRC-32; fallback says what the updater does instead.
template <typename Entries, typename VersionOf>
void dropOtherVersions(Entries& entries, const std::vector<ListedFile>& listed, VersionOf versionOf,
                       const std::string& indexName, const std::string& fallback, CheckReport& report) {
    std::map<std::string_view, const ListedFile*> byName;
    for (const ListedFile& file : listed) {
        byName[file.name] = &file;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        const auto file = byName.find(it->first);
        const auto [size, crc] = versionOf(it->second);
        if (file != byName.end() && !file->second->listsSize(size)) {
            report.problem(loggedText(it->first), sizeDisagreement(indexName, size, *file->second) + ": " + fallback);
            it = entries.erase(it);
        } else if (file != byName.end() && file->second->crc != crc) {
            report.warning(loggedText(it->first), indexName + " lists another CRC-32 than update.dat: " + fallback);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops, with a problem each, the chunk lists whose last segment (and the
// stream's end after it) would lie past the packed size update.dat lists
// in full: the updater fetches such a file whole.
void dropSegmentsPastPackedFiles(ChunkIndex& index, const std::vector<ListedFile>& listed, CheckReport& report) {
    std::map<std::string_view, std::uint64_t> packedByName;
    for (const ListedFile& file : listed) {
        packedByName.emplace(file.name, file.packed);
    }
    for (auto it = index.files.begin(); it != index.files.end();) {
        const auto packed = packedByName.find(it->first);
        const IndexedChunk* last = it->second.chunks.empty() ? nullptr : &it->second.chunks.back();
        if (packed != packedByName.end() && last != nullptr &&
            last->packedOffset + last->packedLength + chunkIndex::kStreamEndBytes > packed->second) {
            report.problem(loggedText(it->first), "update.idx lists segments past the " +
                                                      unsignedDecimalText(packed->second) +
                                                      " packed bytes update.dat lists: the updater fetches it whole");
            it = index.files.erase(it);
        } else {
            ++it;
        }
    }
}

// The chunk lists, kept only for files update.dat lists with the same
// size and CRC-32, whose segments lie within the packed file.
bool readUsableIndex(const std::string& path, const std::vector<ListedFile>& listed,
                     ChunkIndex& index, CheckReport& report) {
    std::string error;
    if (!readChunkIndex(path, ChunkIndexLimits{}, index, error)) {
        report.problem(chunkIndex::kIndexName,
                       "unusable (" + loggedText(error, kQuotedTextBytes) +
                           "): updaters fetch every file whole");
        return false;
    }
    dropOtherVersions(
        index.files, listed, [](const ChunkedFile& file) { return std::pair(file.size, file.crc); },
        chunkIndex::kIndexName, "the updater fetches it whole", report);
    dropSegmentsPastPackedFiles(index, listed, report);
    return true;
}

// The deltas, kept only for files update.dat lists with the same size and
// CRC-32.
bool readUsableDeltas(const std::string& path, const std::vector<ListedFile>& listed, DeltaIndex& index,
                      CheckReport& report) {
    std::string error;
    if (!readDeltaIndex(path, DeltaIndexLimits{}, index, error)) {
        report.problem(deltaIndex::kIndexName,
                       "unusable (" + loggedText(error, kQuotedTextBytes) + "): updaters use no deltas");
        return false;
    }
    dropOtherVersions(
        index.files, listed, [](const DeltaFile& file) { return std::pair(file.target.size, file.target.crc); },
        deltaIndex::kIndexName, "the updater uses none of its deltas", report);
    return true;
}

// n files spread evenly over the manifest.
std::vector<ListedFile> sampleOf(const std::vector<ListedFile>& files, std::size_t n) {
    std::vector<ListedFile> sample;
    for (std::size_t i = 0; i < n; ++i) {
        sample.push_back(files[i * files.size() / n]);
    }
    return sample;
}

// What a server setting does to a name, from the names beside it: the
// listed names sorted once, the rules asked only for a file that failed.
class NameHints {
public:
    explicit NameHints(const std::vector<ListedFile>& files) {
        names_.reserve(files.size());
        for (const ListedFile& file : files) {
            names_.push_back(file.name);
        }
        std::sort(names_.begin(), names_.end());
    }

    std::string operator()(const std::string& name) const {
        std::vector<std::string> beside = {name};
        for (const char* suffix : {".gz", ".br"}) {
            if (std::binary_search(names_.begin(), names_.end(), name + suffix)) {
                beside.push_back(name + suffix);
            }
        }
        std::string hint;
        for (const ServerNameWarning& warning : serverNameWarnings(beside)) {
            if (warning.name == name) {
                hint += (hint.empty() ? "" : "; ") + warning.problem + ": " + warning.server;
            }
        }
        return hint;
    }

private:
    std::vector<std::string_view> names_;  // views of the listed files' names
};

// The files, chunks and deltas of one mirror whose update.dat was read.
std::string checkListedFiles(TransferEngine& engine, const CheckSettings& settings, const std::string& siteUrl,
                             const SiteFiles& site, const std::vector<ListedFile>& listed, CheckReport& report,
                             FILE* err) {
    ChunkIndex index;
    const bool indexUsable = site.index.present && readUsableIndex(site.index.path, listed, index, report);
    const bool sampled = settings.sample > 0 && settings.sample < listed.size();
    const std::vector<ListedFile> sample = sampled ? sampleOf(listed, settings.sample) : std::vector<ListedFile>{};
    ServedFilesCheck files;
    files.siteUrl = siteUrl;
    files.files = sampled ? std::span<const ListedFile>(sample) : std::span<const ListedFile>(listed);
    files.index = indexUsable ? &index : nullptr;
    files.nameHint = NameHints(listed);
    files.progress = settings.progress;
    const ServedFilesCount count = checkServedFiles(engine, files, report, err);
    index = ChunkIndex{};  // its memory goes before the deltas'
    DeltaIndex deltas;
    const std::size_t deltaCount = site.deltas.present && readUsableDeltas(site.deltas.path, listed, deltas, report)
                                       ? checkDeltaRanges(engine, siteUrl, files.files, deltas, report)
                                       : 0;
    return std::to_string(count.files) + " of " + std::to_string(listed.size()) + " files" +
           (deltaCount > 0 ? ", " : " and ") + std::to_string(count.chunks) + " chunks" +
           (deltaCount > 0 ? " and " + std::to_string(deltaCount) + " deltas" : "") + " checked";
}

// One mirror, its table printed; its release noted for the comparison.
int checkMirror(TransferEngine& engine, const CheckSettings& settings, const std::string& siteUrl,
                MirrorRelease& release, FILE* out, FILE* err) {
    WorkFolder work;
    if (work.path().empty()) {
        std::fprintf(err, "quorvel-pack: check: cannot create a temporary folder\n");
        return kProblem;
    }
    CheckReport report;
    const std::string checked = "quorvel-pack check " + siteUrl;
    const SiteFiles site = fetchSiteFiles(engine, siteUrl, work.path());
    release = mirrorReleaseOf(siteUrl, site);
    judgeSiteFiles(site, report);
    if (!settings.localDir.empty()) {
        compareWithLocal(site, settings.localDir, report);
    }
    if (!site.manifest.present) {
        report.print(out, checked + ": update.dat " + (site.manifest.overCap ? "refused" : "not fetched"));
        return kProblem;
    }
    judgeStatement(site, report);
    const ListedFiles listed = readListedFiles(site.manifest.path, report);
    if (listed.overEntryLimit) {
        report.print(out, checked + ": update.dat refused");
        return kProblem;
    }
    report.print(out, checked + ": " + checkListedFiles(engine, settings, siteUrl, site, listed.files, report, err));
    return report.problems() > 0 ? kProblem : 0;
}

}  // namespace

int runDeploymentCheck(const CheckSettings& settings, FILE* out, FILE* err) {
    std::vector<std::string> siteUrls;
    for (const std::string& given : settings.siteUrls) {
        const std::string siteUrl = !given.empty() && given.back() != '/' ? given + '/' : given;
        if (!isAcceptableSiteUrl(siteUrl)) {
            std::fprintf(err,
                         "quorvel-pack: check: %s is no URL the updater takes: https://HOST/PATH/, "
                         "plain http only on a loopback host\n",
                         loggedText(given, kQuotedTextBytes).c_str());
            return kUsage;
        }
        siteUrls.push_back(siteUrl);
    }
    if (siteUrls.empty()) {
        std::fprintf(err, "quorvel-pack: check: no URL to check\n");
        return kUsage;
    }
    if (!settings.localDir.empty() &&
        !fs::is_regular_file(fs::path(settings.localDir) / "update.dat")) {
        std::fprintf(err, "quorvel-pack: check: UPDATE_DIR %s has no update.dat\n",
                     loggedText(settings.localDir).c_str());
        return kUsage;
    }
    initTransfers();
    TransferLimits limits;
    limits.maxInFlight = static_cast<int>(std::max(1u, settings.transfers));
    TransferEngine engine(limits);
    int status = 0;
    std::vector<MirrorRelease> releases(siteUrls.size());
    for (std::size_t i = 0; i < siteUrls.size(); ++i) {
        if (i > 0) {
            std::fputs("\n", out);
        }
        status = std::max(status, checkMirror(engine, settings, siteUrls[i], releases[i], out, err));
    }
    if (siteUrls.size() > 1 && !reportMirrorReleases(releases, out)) {
        status = kProblem;
    }
    return status;
}

}  // namespace pack
