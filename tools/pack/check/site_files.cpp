// The five small files ─► fetched side by side, each into its file of the
// work folder up to the updater's cap for it (decoded when coded, as the
// updater does) ─► judged one by one, then against UPDATE_DIR and against
// each other, reading the files from disk.
#include "check/site_files.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <memory>

#include "base/stdio_file.h"
#include "base/text.h"
#include "check/cache_rules.h"
#include "check/transfer_run.h"
#include "format/chunk_index.h"
#include "format/delta_index.h"
#include "format/manifest.h"
#include "format/release_statement.h"
#include "format/working_files.h"
#include "transfer/file_sink.h"

namespace pack {

namespace {

// Three days in seconds (259200). A statement expiring sooner than this, but not yet expired, gets
// a warning in judgeExpiry.
constexpr std::int64_t kExpiryWarningSeconds = 3 * 24 * 3600;
// The exact size judgeStatement accepts for update.dat.sig; any other size is a problem.
constexpr std::size_t kLegacySignatureBytes = 64;
// What an updater built before the statement fetched of update.dat.sig.
constexpr std::uint64_t kLegacySignatureCap = 64 * 1024;

// A capped file sink that also takes the headers the caching rules read.
class SiteFileSink final : public TransferSink {
public:
    // Writes to file.path, capped at file.cap. The SiteFile is held by reference, so it must
    // outlive the sink; fetchSiteFiles keeps both alive until runToEnd returns.
    explicit SiteFileSink(SiteFile& file) : file_(file), sink_(file.path, file.cap) {}

    bool open() { return sink_.open(); }
    bool begin(std::uint64_t offset) override { return sink_.begin(offset); }
    bool write(const unsigned char* data, std::size_t size) override { return sink_.write(data, size); }
    // Response header lines are collected in file.headers for the caching rules judgeSiteFiles
    // applies.
    void header(std::string_view line) override { file_.headers.take(line); }
    // Closes the file; false when its bytes could not all be written.
    bool finish() {
        // Size and overCap are recorded before closing, so they hold even when close reports a
        // failed write.
        file_.size = sink_.bytesWritten();
        file_.overCap = sink_.overCap();
        return sink_.close();
    }

private:
    SiteFile& file_;
    FileSink sink_;
};

// The order is manifest, statement, signature, index, deltas; fetchSiteFiles uses a file's place
// in it as its request id.
std::vector<SiteFile*> allOf(SiteFiles& files) {
    return {&files.manifest, &files.statement, &files.signature, &files.index, &files.deltas};
}

std::vector<const SiteFile*> allOf(const SiteFiles& files) {
    return {&files.manifest, &files.statement, &files.signature, &files.index, &files.deltas};
}

// If gmtime_r fails the text stays "?". The 32 bytes hold the 20 characters of "YYYY-MM-DD HH:MM
// UTC" plus the terminator.
std::string utcText(std::int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "?";
    if (gmtime_r(&when, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    }
    return text;
}

// An index beside update.dat that keyed updaters take only when the
// statement covers its exact bytes. without: what keyed updaters do when it
// is not; absent: what every updater does when it is covered but missing.
struct IndexWords {
    const char* without;
    const char* absent;
};

// Present but not listed in statement.covers gives a warning; listed but with other bytes
// (coversFile) gives a problem; listed but absent gives a warning; absent and unlisted gives
// nothing.
void judgeCoveredIndex(const SiteFile& file, const ReleaseStatement& statement, const IndexWords& words,
                       CheckReport& report) {
    const bool covered = statement.covers.count(file.name) != 0;
    if (file.present) {
        if (!covered) {
            report.warning(file.name, std::string("not covered by update.release: keyed updaters ") + words.without);
        } else if (!coversFile(statement, file.name, file.path)) {
            report.problem(file.name, "not the " + file.name + " update.release covers: keyed updaters " +
                                          words.without +
                                          " (the upload is not finished, or a cache serves an older copy)");
        }
    } else if (covered) {
        report.warning(file.name, std::string("covered by update.release but not on the server: ") + words.absent);
    }
}

void judgeCoverage(const SiteFiles& files, const ReleaseStatement& statement, CheckReport& report) {
    // A mismatch on update.dat is a problem rather than a warning, because keyed updaters then
    // install nothing at all.
    if (!coversFile(statement, workingFiles::kManifest, files.manifest.path)) {
        report.problem(kReleaseStatementName,
                       "does not cover the update.dat served beside it: keyed updaters log "
                       "'Invalid manifest signature' and install nothing (the upload is not "
                       "finished, or a cache serves an older copy of one of them)");
    }
    judgeCoveredIndex(files.index, statement, {"fetch every file whole", "every file is fetched whole"}, report);
    judgeCoveredIndex(files.deltas, statement, {"use no deltas", "no deltas are used"}, report);
}

void judgeExpiry(const ReleaseStatement& statement, CheckReport& report) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Hours are rounded down by integer division: 90000 seconds left prints "in 25 h". At exactly
    // expiresAt it is already a problem.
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

// Each file gets its name, cap and a path under workFolder. A sink that cannot open gets errorText
// and no request, so it stays not present. Every sink is pushed before the open check, so
// sinks.size() - 1 always equals the file's place in byId.
SiteFiles fetchSiteFiles(TransferEngine& engine, const std::string& siteUrl, const std::string& workFolder) {
    SiteFiles files;
    const auto named = [](const char* name, std::uint64_t cap) {
        SiteFile file;
        file.name = name;
        file.cap = cap;
        return file;
    };
    files.manifest = named(workingFiles::kManifest, kMaxManifestSize);
    files.statement = named(kReleaseStatementName, kMaxReleaseStatementSize);
    files.signature = named(workingFiles::kManifestSignature, kLegacySignatureCap);
    files.index = named(chunkIndex::kIndexName, ChunkIndexLimits{}.maxIndexBytes);
    files.deltas = named(deltaIndex::kIndexName, DeltaIndexLimits{}.maxIndexBytes);
    std::vector<std::unique_ptr<SiteFileSink>> sinks;
    std::vector<TransferRequest> requests;
    const std::vector<SiteFile*> byId = allOf(files);
    for (SiteFile* file : byId) {
        // The URL is siteUrl and the name joined with no separator added.
        file->path = workFolder + "/" + file->name;
        sinks.push_back(std::make_unique<SiteFileSink>(*file));
        if (!sinks.back()->open()) {
            file->result.errorText = "cannot write " + file->path;
            continue;
        }
        // Its id is its place in byId.
        TransferRequest request{static_cast<std::uint64_t>(sinks.size() - 1), siteUrl + file->name, 0,
                                sinks.back().get()};
        // The body is decoded before it is written, so the later comparisons with UPDATE_DIR read
        // decoded bytes.
        request.decodeContent = true;  // as the updater fetches them
        requests.push_back(std::move(request));
    }
    runToEnd(engine, std::move(requests), [&](const TransferResult& result) {
        SiteFile& file = *byId.at(result.id);
        file.result = result;
        const bool written = sinks.at(result.id)->finish();
        // Present needs all three: a finished transfer, HTTP 200 exactly and every byte written.
        // Any other status, such as 206, leaves the file not present.
        file.present = result.succeeded && result.httpStatus == 200 && written;
    });
    return files;
}

namespace {

// What a file past its cap does to the updaters.
std::string overCapText(const SiteFile& file) {
    // This default covers update.dat.sig, the one name without a case of its own below.
    std::string effect = "updaters fetch none of it";
    if (file.name == workingFiles::kManifest) {
        effect = "every updater cuts it off there and updates nothing";
    } else if (file.name == kReleaseStatementName) {
        effect = "keyed updaters cut it off there and install nothing ('Invalid manifest signature')";
    } else if (file.name == chunkIndex::kIndexName) {
        effect = "updaters cut it off there and fetch every file whole";
    } else if (file.name == deltaIndex::kIndexName) {
        effect = "updaters cut it off there and use no deltas";
    }
    return "longer than " + unsignedDecimalText(file.cap) + " bytes, the most an updater fetches of it: " + effect;
}

}  // namespace

// Over cap is reported first and ends that file's checks. A missing update.dat is always a
// problem; a missing optional file is one only when the status is not 404, so update.idx answering
// 404 adds no row and answering 500 adds one.
void judgeSiteFiles(const SiteFiles& files, CheckReport& report) {
    for (const SiteFile* file : allOf(files)) {
        const bool optional = file != &files.manifest;
        if (file->overCap) {
            report.problem(file->name, overCapText(*file));
            continue;
        }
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
        // The signature is left out of the caching check; every other file present is checked.
        if (file != &files.signature) {
            const std::string caching = metadataCachingProblem(file->headers);
            if (!caching.empty()) {
                report.warning(file->name, caching);
            }
        }
    }
}

bool sameFileBytes(const std::string& a, const std::string& b) {
    FileHandle first(std::fopen(a.c_str(), "rb"));
    FileHandle second(std::fopen(b.c_str(), "rb"));
    // A file that cannot be opened counts as different.
    if (!first || !second) {
        return false;
    }
    std::array<char, 64 * 1024> left{};
    std::array<char, 64 * 1024 + 1> right{};  // one more: a longer second file shows
    for (;;) {
        const std::size_t got = std::fread(left.data(), 1, left.size(), first.get());
        if (std::fread(right.data(), 1, got + 1, second.get()) != got ||
            !std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got), right.begin())) {
            return false;
        }
        // A short read from the first file ends the loop; a read error on either file then counts
        // as different.
        if (got < left.size()) {
            return std::ferror(first.get()) == 0 && std::ferror(second.get()) == 0;
        }
    }
}

// Three mismatches are reported: both present but with different bytes; local present and the
// server answering 404; server present with no local copy. A non-404 failure is left to
// judgeSiteFiles.
void compareWithLocal(const SiteFiles& files, const std::string& localDir, CheckReport& report) {
    for (const SiteFile* file : allOf(files)) {
        const std::string local = localDir + "/" + file->name;
        // The error_code overload makes an unreadable path count as absent instead of throwing.
        std::error_code ignored;
        const bool localPresent = std::filesystem::is_regular_file(local, ignored);
        if (localPresent && file->present && !sameFileBytes(local, file->path)) {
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

void judgeStatement(const SiteFiles& files, CheckReport& report) {
    // Without update.release, a signature alone only warns, and coverage and expiry are not
    // judged.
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
    } else if (files.signature.size != kLegacySignatureBytes) {
        report.problem(files.signature.name,
                       unsignedDecimalText(files.signature.size) + " bytes; a signature has 64");
    }
    ReleaseStatement statement;
    // An unreadable statement stops here, since coverage and expiry need its fields.
    if (!readUnverifiedRelease(files.statement.path, statement)) {
        report.problem(kReleaseStatementName,
                       "not a readable release statement: keyed updaters install nothing");
        return;
    }
    judgeCoverage(files, statement, report);
    judgeExpiry(statement, report);
}

}  // namespace pack
