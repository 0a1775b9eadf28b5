// URL ─► the small files (judged, compared with UPDATE_DIR, against each
// other) ─► update.dat's entries, update.idx's chunk lists and
// update.delta's deltas ─► every listed file (or a sample), its chunks and
// its deltas checked as served ─► one Range request ─► the table and the
// exit status.
#include "check/deployment_check.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/log_text.h"
#include "base/text.h"
#include "check/check_report.h"
#include "check/delta_ranges.h"
#include "check/served_files.h"
#include "check/site_files.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "pack/server_name_rules.h"
#include "transfer/site_address.h"
#include "transfer/transfer_session.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

constexpr int kProblem = 1;
constexpr int kUsage = 2;

// A folder of its own for the files the format readers take by path,
// removed with everything in it.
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

// update.dat's entries as the updater reads them; lines it would refuse
// are problems. A name listed again counts once.
std::vector<ListedFile> readListedFiles(const std::string& path, CheckReport& report) {
    std::vector<ListedFile> files;
    std::set<std::string> seen;
    ManifestReader reader(path);
    std::string line;
    for (std::size_t number = 1;; ++number) {
        const ManifestReader::Result result = reader.readLine(line);
        if (result == ManifestReader::Result::End || result == ManifestReader::Result::ReadError) {
            break;
        }
        const std::string where = "update.dat line " + std::to_string(number);
        if (result == ManifestReader::Result::LineTooLong) {
            report.problem(where, "longer than 64 KiB: the updater skips it");
            continue;
        }
        if (line.empty()) {
            continue;
        }
        const ManifestFields fields = splitFields(line);
        if (fields.size() < 4) {
            report.problem(where, "not an entry: " + loggedText(line, kQuotedTextBytes));
            continue;
        }
        if (!isSafeFileName(fields[0])) {
            report.problem(loggedText(fields[0]), "a name the updater refuses (" + where + ")");
            continue;
        }
        const std::int32_t packed = readNumberField(fields[1]);
        const std::int32_t unpacked = readNumberField(fields[2]);
        if (packed < 0 || unpacked < 0) {
            report.problem(loggedText(fields[0]), "a negative size in " + where);
            continue;
        }
        if (seen.insert(fields[0]).second) {
            files.push_back({fields[0], static_cast<std::uint64_t>(packed),
                             static_cast<std::uint64_t>(unpacked), readCrcField(fields[3])});
        }
    }
    return files;
}

// Drops, with a warning each, the entries of files update.dat lists with
// another size or CRC-32 (the updater uses no others). versionOf gives an
// entry's size and CRC-32.
template <typename Entries, typename VersionOf>
void dropOtherVersions(Entries& entries, const std::vector<ListedFile>& listed, VersionOf versionOf,
                       const std::string& why, CheckReport& report) {
    std::map<std::string, const ListedFile*> byName;
    for (const ListedFile& file : listed) {
        byName[file.name] = &file;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        const auto file = byName.find(it->first);
        const auto [size, crc] = versionOf(it->second);
        if (file != byName.end() && (file->second->unpacked != size || file->second->crc != crc)) {
            report.warning(loggedText(it->first), why);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

// The chunk lists, kept only for files update.dat lists with the same
// size and CRC-32.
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
        "update.idx lists another size or CRC-32 than update.dat: the updater fetches it whole", report);
    return true;
}

// The deltas, kept only for files update.dat lists with the same size and
// CRC-32.
bool readUsableDeltas(const std::string& text, const std::vector<ListedFile>& listed, DeltaIndex& index,
                      CheckReport& report) {
    std::string error;
    if (!parseDeltaIndex(text, DeltaIndexLimits{}, index, error)) {
        report.problem(deltaIndex::kIndexName,
                       "unusable (" + loggedText(error, kQuotedTextBytes) + "): updaters use no deltas");
        return false;
    }
    dropOtherVersions(
        index.files, listed, [](const DeltaFile& file) { return std::pair(file.target.size, file.target.crc); },
        "update.delta lists another size or CRC-32 than update.dat: the updater uses none of its deltas", report);
    return true;
}

// n files spread evenly over the manifest; all of them for 0 or more.
std::vector<ListedFile> sampleOf(const std::vector<ListedFile>& files, std::size_t n) {
    if (n == 0 || n >= files.size()) {
        return files;
    }
    std::vector<ListedFile> sample;
    for (std::size_t i = 0; i < n; ++i) {
        sample.push_back(files[i * files.size() / n]);
    }
    return sample;
}

std::map<std::string, std::string> nameHintsOf(const std::vector<ListedFile>& files) {
    std::vector<std::string> names;
    for (const ListedFile& file : files) {
        names.push_back(file.name);
    }
    std::map<std::string, std::string> hints;
    for (const ServerNameWarning& warning : serverNameWarnings(names)) {
        std::string& hint = hints[warning.name];
        hint += (hint.empty() ? "" : "; ") + warning.problem + ": " + warning.server;
    }
    return hints;
}

bool bytesToFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int runDeploymentCheck(const CheckSettings& settings, FILE* out, FILE* err) {
    std::string siteUrl = settings.siteUrl;
    if (!siteUrl.empty() && siteUrl.back() != '/') {
        siteUrl += '/';
    }
    if (!isAcceptableSiteUrl(siteUrl)) {
        std::fprintf(err,
                     "quorvel-pack: check: %s is no URL the updater takes: https://HOST/PATH/, "
                     "plain http only on a loopback host\n",
                     loggedText(settings.siteUrl, kQuotedTextBytes).c_str());
        return kUsage;
    }
    if (!settings.localDir.empty() &&
        !fs::is_regular_file(fs::path(settings.localDir) / "update.dat")) {
        std::fprintf(err, "quorvel-pack: check: UPDATE_DIR %s has no update.dat\n",
                     loggedText(settings.localDir).c_str());
        return kUsage;
    }
    WorkFolder work;
    if (work.path().empty()) {
        std::fprintf(err, "quorvel-pack: check: cannot create a temporary folder\n");
        return kProblem;
    }
    initTransfers();
    TransferLimits limits;
    limits.maxInFlight = static_cast<int>(std::max(1u, settings.transfers));
    TransferEngine engine(limits);
    CheckReport report;
    const std::string checked = "quorvel-pack check " + siteUrl;

    const SiteFiles site = fetchSiteFiles(engine, siteUrl);
    judgeSiteFiles(site, report);
    if (!settings.localDir.empty()) {
        compareWithLocal(site, settings.localDir, report);
    }
    if (!site.manifest.present) {
        report.print(out, checked + ": update.dat not fetched");
        return kProblem;
    }
    judgeStatement(site, work.path(), report);

    const std::string manifestPath = work.path() + "/listed.dat";
    const std::string indexPath = work.path() + "/listed.idx";
    if (!bytesToFile(manifestPath, site.manifest.bytes) ||
        (site.index.present && !bytesToFile(indexPath, site.index.bytes))) {
        std::fprintf(err, "quorvel-pack: check: cannot write to the temporary folder\n");
        return kProblem;
    }
    const std::vector<ListedFile> listed = readListedFiles(manifestPath, report);
    ChunkIndex index;
    const bool indexUsable = site.index.present && readUsableIndex(indexPath, listed, index, report);

    ServedFilesCheck files;
    files.siteUrl = siteUrl;
    files.files = sampleOf(listed, settings.sample);
    files.index = indexUsable ? &index : nullptr;
    files.nameHints = nameHintsOf(listed);
    files.progress = settings.progress;
    const ServedFilesCount count = checkServedFiles(engine, files, report, err);
    DeltaIndex deltas;
    const std::size_t deltaCount = site.deltas.present && readUsableDeltas(site.deltas.bytes, listed, deltas, report)
                                       ? checkDeltaRanges(engine, siteUrl, files.files, deltas, report)
                                       : 0;

    report.print(out, checked + ": " + std::to_string(count.files) + " of " + std::to_string(listed.size()) +
                          " files" + (deltaCount > 0 ? ", " : " and ") + std::to_string(count.chunks) + " chunks" +
                          (deltaCount > 0 ? " and " + std::to_string(deltaCount) + " deltas" : "") + " checked");
    return report.problems() > 0 ? kProblem : 0;
}

}  // namespace pack
