// Manifest lines in, on the checking thread; stale entries, the names
// listed and whether any file was current out. See manifest_lines.h.
#include "pass/manifest_lines.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log_text.h"
#include "base/text.h"
#include "format/file_name_check.h"
#include "format/manifest.h"
#include "format/working_files.h"
#include "pass/disk_space.h"
#include "report/dated_log.h"
#include "transfer/file_url.h"

namespace {

// The stale entries of the manifest, in its order. A name listed again is
// checked again only once its earlier entries are done, as if one line
// were handled after the other.
class StaleList {
public:
    StaleList(const PassSettings& settings, VerifiedFiles& verified, CheckFeed& feed)
        : settings_(settings), verified_(verified), feed_(feed) {}

    // True when the line became a stale entry. The names listed serve as
    // the names seen too (one copy of each name, not two): a name an earlier
    // line gave, entry or not, is checked again only once that line is
    // done, which costs an entry nothing but the wait.
    bool consider(const std::string& line) {
        ManifestFields fields = splitFields(line);
        const bool listedBefore = !listed_.names.insert(fields[0]).second;
        // No sizes: fewer than four fields, or sizes in full that disagree.
        const std::optional<TrueSizes> sizes = trueSizesOf(fields);
        if (!sizes) {
            appendLog("Invalid manifest line: " + loggedText(line, kQuotedTextBytes));
            return false;
        }
        const std::string& name = fields[0];
        if (!isSafeFileName(name)) {
            appendLog("Invalid file name:  Error updating " + loggedText(name));
            return false;
        }
        if (settings_.requireHash() && (fields.size() < 5 || !isSha256Field(fields[4]))) {
            appendLog("Missing file hash:  Error updating " + name);
            return false;
        }
        ++listed_.entries;
        if (!listedBefore && verified_.isCurrent(fields)) {
            anyCurrent_ = true;
            return false;
        }
        StaleEntry entry;
        entry.url = buildFileUrl(settings_.siteUrl(), name);
        entry.listedPacked = static_cast<std::uint32_t>(readNumberField(fields[1]));
        entry.listedUnpacked = static_cast<std::uint32_t>(readNumberField(fields[2]));
        entry.listedCrc = readCrcField(fields[3]);
        entry.packedSize = sizes->packed;
        entry.unpackedSize = sizes->unpacked;
        entry.checkWhenStarted = listedBefore;
        entry.fields = std::move(fields);
        // Held for the whole pass, up to a million of them: no spare room.
        entry.fields.shrink_to_fit();
        entry.url.shrink_to_fit();
        feed_.stale(entry);
        entries_.push_back(std::move(entry));
        return true;
    }

    std::vector<StaleEntry> take() { return std::move(entries_); }
    ListedNames& listed() { return listed_; }
    bool anyCurrent() const { return anyCurrent_; }

private:
    const PassSettings& settings_;
    VerifiedFiles& verified_;
    CheckFeed& feed_;
    ListedNames listed_;
    bool anyCurrent_ = false;
    std::vector<StaleEntry> entries_;
};

// What one read through the manifest finds before any line is acted on.
struct ManifestSurvey {
    // The most its lines could stage, every one taken as stale; UINT64_MAX
    // when it cannot be read through.
    std::uint64_t mostToStage = 0;
    std::size_t entries = 0;  // lines that are not empty
};

ManifestSurvey surveyManifest() {
    ManifestSurvey survey;
    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        survey.mostToStage = UINT64_MAX;
        return survey;
    }
    std::string line;
    for (;;) {
        const ManifestReader::Result result = updatedat.readLine(line);
        if (result == ManifestReader::Result::End) {
            return survey;
        }
        if (result == ManifestReader::Result::ReadError) {
            survey.mostToStage = UINT64_MAX;
            return survey;
        }
        if (!line.empty() && ++survey.entries > kMaxManifestEntries) {
            return survey;  // refused whole: the rest need not be read
        }
        if (result == ManifestReader::Result::Line && !line.empty()) {
            survey.mostToStage += mostToStage(splitFields(line));
        }
    }
}

// Reads the manifest; read stays false when it could not be read at all.
CheckedLines readStaleEntries(const PassSettings& settings, VerifiedFiles& verified, CheckFeed& feed) {
    CheckedLines lines;
    ManifestReader updatedat(workingFiles::kManifest);
    if (!updatedat.isOpen()) {
        appendLog("Unable to open update.dat");
        return lines;
    }
    StaleList list(settings, verified, feed);
    std::string line;
    for (;;) {
        const ManifestReader::Result result = updatedat.readLine(line);
        if (result == ManifestReader::Result::End) {
            break;
        }
        if (result == ManifestReader::Result::ReadError) {
            // The lines read so far are whole: they are still acted on.
            appendLog("Unable to read update.dat");
            list.listed().complete = false;
            break;
        }
        if (result == ManifestReader::Result::LineTooLong) {
            appendLog("Manifest line too long, skipped: " + loggedText(line, kQuotedTextBytes));
            list.listed().complete = false;  // its name is not known
            continue;
        }
        if (!line.empty()) {
            const bool stale = list.consider(line);
            feed.checked(stale ? 0 : mostToStage(splitFields(line)), list.anyCurrent());
        }
    }
    lines.read = true;
    lines.stale = list.take();
    lines.listed = std::move(list.listed());
    lines.anyCurrent = list.anyCurrent();
    return lines;
}

}  // namespace

CheckedLines checkManifestLines(const PassSettings& settings, VerifiedFiles& verified, CheckFeed& feed,
                                std::size_t wanted) {
    CheckedLines lines;
    try {
        const ManifestSurvey survey = surveyManifest();
        if (survey.entries > kMaxManifestEntries) {
            // Refused before any line is acted on: nothing fetched, nothing removed.
            appendLog(manifestOverEntryLimitText());
        } else {
            feed.begin(survey.mostToStage, wanted);
            lines = readStaleEntries(settings, verified, feed);
        }
    } catch (...) {
        appendLog("Error updating");
        lines.read = false;
    }
    feed.finish();
    return lines;
}

