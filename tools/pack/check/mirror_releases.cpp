// Each mirror's small files (already on disk) ─► SHA-256 and release number
// ─► compared with the first mirror's ─► a table. See mirror_releases.h.
#include "check/mirror_releases.h"

#include "base/checksum.h"
#include "base/log_text.h"
#include "base/text.h"
#include "check/check_report.h"
#include "format/release_statement.h"

namespace pack {

namespace {

// Empty when the file was not served or could not be hashed, so two mirrors that both lack an
// update.idx compare equal and neither gets a warning for it.
std::string shaOf(const SiteFile& file) {
    return file.present ? sha256File(file.path).value_or("") : "";
}

// The first 12 hex characters are enough to tell two copies apart in a row; "none" stands for the
// empty hash shaOf gives.
std::string shortSha(const std::string& sha) { return sha.empty() ? "none" : sha.substr(0, 12); }

std::string releaseText(const MirrorRelease& mirror) {
    return mirror.release ? "release " + unsignedDecimalText(*mirror.release) : "no release statement";
}

// What sets other apart from first, as problems and warnings.
void compareWithFirst(const MirrorRelease& first, const MirrorRelease& other, CheckReport& report) {
    // The mirror's URL is shortened to kQuotedTextBytes, so a very long URL cannot swell the
    // table.
    const std::string subject = loggedText(other.url, kQuotedTextBytes);
    if (!other.manifestPresent) {
        report.problem(subject, "serves no update.dat: its players update nothing");
        return;
    }
    // Both fields come from the same kind of source, so either one differing makes a problem. The
    // return keeps index and delta warnings off a mirror already reported as serving another
    // release.
    if (other.manifestSha256 != first.manifestSha256 || other.release != first.release) {
        report.problem(subject, "serves another release than " + loggedText(first.url, kQuotedTextBytes) +
                                    ": update.dat " + shortSha(other.manifestSha256) + " against " +
                                    shortSha(first.manifestSha256) + ", " + releaseText(other) + " against " +
                                    releaseText(first) + " (a copy not yet in step, or one left behind)");
        return;
    }
    // Same update.dat and release, so only a warning: for example, one mirror with an older
    // update.idx still installs the same release.
    if (other.indexSha256 != first.indexSha256) {
        report.warning(subject, "the same release, another update.idx: its players fetch other chunks");
    }
    if (other.deltasSha256 != first.deltasSha256) {
        report.warning(subject, "the same release, another update.delta: its players get other deltas");
    }
}

}  // namespace

// Hashes are taken from copies already on disk. The release stays empty when update.release is
// absent or unreadable, and nothing here checks its signature.
MirrorRelease mirrorReleaseOf(const std::string& url, const SiteFiles& files) {
    MirrorRelease mirror;
    mirror.url = url;
    mirror.manifestPresent = files.manifest.present;
    mirror.manifestSha256 = shaOf(files.manifest);
    ReleaseStatement statement;
    if (files.statement.present && readUnverifiedRelease(files.statement.path, statement)) {
        mirror.release = statement.release;
    }
    mirror.indexSha256 = shaOf(files.index);
    mirror.deltasSha256 = shaOf(files.deltas);
    return mirror;
}

// An empty list prints nothing and passes. If the first mirror has no update.dat, it gets the one
// problem and no comparison is made, so the result is false.
bool reportMirrorReleases(const std::vector<MirrorRelease>& mirrors, FILE* out) {
    if (mirrors.empty()) {
        return true;
    }
    CheckReport report;
    const MirrorRelease& first = mirrors.front();
    if (!first.manifestPresent) {
        report.problem(loggedText(first.url, kQuotedTextBytes), "serves no update.dat: nothing to compare with");
    } else {
        for (std::size_t i = 1; i < mirrors.size(); ++i) {
            compareWithFirst(first, mirrors[i], report);
        }
    }
    const std::string count = std::to_string(mirrors.size()) + " mirrors";
    // Only problems change the outcome. Three mirrors, one with another update.delta, give one
    // warning, print "the same release" and return true.
    const std::string outcome =
        report.problems() == 0 ? "the same release (update.dat " + shortSha(first.manifestSha256) + ", " +
                                     releaseText(first) + ")"
                               : "not all the same release";
    // The blank line sets this table apart from whatever was printed before it.
    std::fputs("\n", out);
    report.print(out, "quorvel-pack check: " + count + ": " + outcome);
    return report.problems() == 0;
}

}  // namespace pack
