// The five small files ─► fetched side by side into memory (decoded when
// coded, as the updater does) ─► judged one by one, then against UPDATE_DIR
// and against each other.
#include "check/site_files.h"

#include <ctime>
#include <fstream>
#include <memory>

#include "base/small_file.h"
#include "base/text.h"
#include "check/cache_rules.h"
#include "check/transfer_run.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/release_statement.h"
#include "format/working_files.h"

namespace pack {

namespace {

// update.dat of a few hundred thousand files fits; more is no manifest.
constexpr std::size_t kSiteFileLimit = 256 * 1024 * 1024;
constexpr std::int64_t kExpiryWarningSeconds = 3 * 24 * 3600;
constexpr std::size_t kLegacySignatureBytes = 64;

class MemorySink final : public TransferSink {
public:
    explicit MemorySink(SiteFile& file) : file_(file) {}

    bool begin(std::uint64_t offset) override {
        file_.bytes.clear();
        return offset == 0;
    }
    bool write(const unsigned char* data, std::size_t size) override {
        if (file_.bytes.size() + size > kSiteFileLimit) {
            return false;
        }
        file_.bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    void header(std::string_view line) override { file_.headers.take(line); }

private:
    SiteFile& file_;
};

std::vector<SiteFile*> allOf(SiteFiles& files) {
    return {&files.manifest, &files.statement, &files.signature, &files.index, &files.deltas};
}

std::vector<const SiteFile*> allOf(const SiteFiles& files) {
    return {&files.manifest, &files.statement, &files.signature, &files.index, &files.deltas};
}

std::string utcText(std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "?";
    if (gmtime_r(&when, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    }
    return text;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// An index beside update.dat that keyed updaters take only when the
// statement covers its exact bytes. without: what keyed updaters do when it
// is not; absent: what every updater does when it is covered but missing.
struct IndexWords {
    const char* without;
    const char* absent;
};

void judgeCoveredIndex(const SiteFile& file, const ReleaseStatement& statement, const std::string& workFolder,
                       const IndexWords& words, CheckReport& report) {
    const bool covered = statement.covers.count(file.name) != 0;
    if (file.present) {
        const std::string path = workFolder + "/" + file.name;
        if (!covered) {
            report.warning(file.name, std::string("not covered by update.release: keyed updaters ") + words.without);
        } else if (!writeFile(path, file.bytes) || !coversFile(statement, file.name, path)) {
            report.problem(file.name, "not the " + file.name + " update.release covers: keyed updaters " +
                                          words.without +
                                          " (the upload is not finished, or a cache serves an older copy)");
        }
    } else if (covered) {
        report.warning(file.name, std::string("covered by update.release but not on the server: ") + words.absent);
    }
}

void judgeCoverage(const SiteFiles& files, const ReleaseStatement& statement,
                   const std::string& workFolder, CheckReport& report) {
    const std::string manifestPath = workFolder + "/update.dat";
    if (!writeFile(manifestPath, files.manifest.bytes) ||
        !coversFile(statement, workingFiles::kManifest, manifestPath)) {
        report.problem(kReleaseStatementName,
                       "does not cover the update.dat served beside it: keyed updaters log "
                       "'Invalid manifest signature' and install nothing (the upload is not "
                       "finished, or a cache serves an older copy of one of them)");
    }
    judgeCoveredIndex(files.index, statement, workFolder, {"fetch every file whole", "every file is fetched whole"},
                      report);
    judgeCoveredIndex(files.deltas, statement, workFolder, {"use no deltas", "no deltas are used"}, report);
}

void judgeExpiry(const ReleaseStatement& statement, CheckReport& report) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (now >= statement.expiresAt) {
        report.problem(kReleaseStatementName,
                       "expired on " + utcText(statement.expiresAt) +
                           ": keyed updaters log 'Manifest signature expired' and install nothing; "
                           "pack again");
    } else if (statement.expiresAt - now < kExpiryWarningSeconds) {
        report.warning(kReleaseStatementName, "expires on " + utcText(statement.expiresAt) +
                                                  ", in " + decimalText((statement.expiresAt - now) / 3600) +
                                                  " h: pack again before then");
    }
}

}  // namespace

SiteFiles fetchSiteFiles(TransferEngine& engine, const std::string& siteUrl) {
    SiteFiles files;
    files.manifest.name = workingFiles::kManifest;
    files.statement.name = kReleaseStatementName;
    files.signature.name = workingFiles::kManifestSignature;
    files.index.name = chunkIndex::kIndexName;
    files.deltas.name = deltaIndex::kIndexName;
    std::vector<std::unique_ptr<MemorySink>> sinks;
    std::vector<TransferRequest> requests;
    for (SiteFile* file : allOf(files)) {
        sinks.push_back(std::make_unique<MemorySink>(*file));
        TransferRequest request{requests.size(), siteUrl + file->name, 0, sinks.back().get()};
        request.decodeContent = true;  // as the updater fetches them
        requests.push_back(std::move(request));
    }
    const std::vector<SiteFile*> byId = allOf(files);
    runToEnd(engine, std::move(requests), [&](const TransferResult& result) {
        SiteFile& file = *byId.at(result.id);
        file.result = result;
        file.present = result.succeeded && result.httpStatus == 200;
    });
    return files;
}

void judgeSiteFiles(const SiteFiles& files, CheckReport& report) {
    for (const SiteFile* file : allOf(files)) {
        const bool optional = file != &files.manifest;
        if (!file->present) {
            if (!optional || file->result.httpStatus != 404) {
                report.problem(file->name, failureText(file->result));
            }
            continue;
        }
        const std::string& coding = file->result.contentCoding;
        if (!coding.empty() && coding != "identity") {
            report.warning(file->name, "served with Content-Encoding " + coding +
                                           " although the updater asks for identity (it decodes "
                                           "it; check that packed files are not coded too)");
        }
        if (file != &files.signature) {
            const std::string caching = metadataCachingProblem(file->headers);
            if (!caching.empty()) {
                report.warning(file->name, caching);
            }
        }
    }
}

void compareWithLocal(const SiteFiles& files, const std::string& localDir, CheckReport& report) {
    for (const SiteFile* file : allOf(files)) {
        std::string local;
        const bool localPresent = readSmallFile(localDir + "/" + file->name, kSiteFileLimit, local);
        if (localPresent && file->present && local != file->bytes) {
            report.problem(file->name,
                           "differs from the one in UPDATE_DIR: the upload is not finished, or a "
                           "cache still serves an older copy");
        } else if (localPresent && !file->present && file->result.httpStatus == 404) {
            report.problem(file->name, "in UPDATE_DIR but not on the server (HTTP 404)");
        } else if (!localPresent && file->present) {
            report.problem(file->name,
                           "on the server but not in UPDATE_DIR: left over from an earlier upload");
        }
    }
}

void judgeStatement(const SiteFiles& files, const std::string& workFolder, CheckReport& report) {
    if (!files.statement.present) {
        if (files.signature.present) {
            report.warning(files.signature.name,
                           "on the server without update.release: updaters built with a key "
                           "install nothing from this directory");
        }
        return;
    }
    if (!files.signature.present) {
        report.warning(files.signature.name,
                       "missing beside update.release: keyed updaters built before the release "
                       "statement find no signature");
    } else if (files.signature.bytes.size() != kLegacySignatureBytes) {
        report.problem(files.signature.name, decimalText(static_cast<long long>(files.signature.bytes.size())) +
                                                 " bytes; a signature has 64");
    }
    const std::string statementPath = workFolder + "/update.release";
    ReleaseStatement statement;
    if (!writeFile(statementPath, files.statement.bytes) ||
        !readUnverifiedRelease(statementPath, statement)) {
        report.problem(kReleaseStatementName,
                       "not a readable release statement: keyed updaters install nothing");
        return;
    }
    judgeCoverage(files, statement, workFolder, report);
    judgeExpiry(statement, report);
}

}  // namespace pack
