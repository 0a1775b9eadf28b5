// update.dat's lines ─► the updater's own reader and limits (line length,
// entries) ─► the files to check, and a problem row for each line an
// updater would skip or refuse. See listed_files.h.
#include "check/listed_files.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/log_text.h"
#include "base/text.h"
#include "format/file_name_check.h"
#include "format/manifest.h"

namespace pack {

namespace {

// Rows for the lines of one manifest at most; the rest are counted, so a
// manifest of millions of bad lines makes a short table.
constexpr std::size_t kLineRows = 100;

// The report of one manifest's lines, its rows capped.
class LineRows {
public:
    explicit LineRows(CheckReport& report) : report_(report) {}
    ~LineRows() {
        if (left_ > 0) {
            report_.problem("update.dat", unsignedDecimalText(left_) + " more lines like those above (not shown)");
        }
    }
    LineRows(const LineRows&) = delete;
    LineRows& operator=(const LineRows&) = delete;

    void problem(std::string subject, std::string why) { add(Severity::Problem, std::move(subject), std::move(why)); }
    void warning(std::string subject, std::string why) { add(Severity::Warning, std::move(subject), std::move(why)); }

private:
    void add(Severity severity, std::string subject, std::string why) {
        if (shown_ >= kLineRows) {
            ++left_;
        } else if (++shown_, severity == Severity::Problem) {
            report_.problem(std::move(subject), std::move(why));
        } else {
            report_.warning(std::move(subject), std::move(why));
        }
    }

    CheckReport& report_;
    std::size_t shown_ = 0;
    std::uint64_t left_ = 0;
};

// The entry a line is, or nothing with a problem row for it. Its sizes are
// those the updater holds the file to: fields 2 and 3 as unsigned 32-bit
// values, or in full from fields 6 and 7.
bool readEntry(const ManifestFields& fields, const std::string& where, ListedFile& file, LineRows& report) {
    const std::optional<TrueSizes> sizes = trueSizesOf(fields);
    if (!sizes) {
        report.problem(where, "sizes in full (fields 6 and 7) past " + unsignedDecimalText(kMaxStatedSize) +
                                  " bytes or other than fields 2 and 3 in their low 32 bits: the updater skips "
                                  "the line as no entry");
        return false;
    }
    if (!isSafeFileName(fields[0])) {
        const std::string alias = windowsAliasProblem(fields[0]);
        report.problem(loggedText(fields[0]), "a name the updater refuses (" + where + ")" +
                                                  (alias.empty() ? "" : ": " + alias));
        return false;
    }
    file = {fields[0], sizes->packed, sizes->unpacked, readCrcField(fields[3]),
            listsUnpackedSize(fields, sizes->unpacked)};
    if (!file.spellsUnpacked) {
        const std::string written = loggedText(fields[2], kQuotedTextBytes);
        report.warning(loggedText(fields[0]), "its unpacked size written as \"" + written + "\" (" + where +
                                                  "), not " + listedLengthText(sizes->unpacked) +
                                                  ": updaters log a wrong size for it and take no chunks or deltas");
    }
    return true;
}

// A name listed again counts once, at its first line: the files sorted by
// name (by index, so nothing is copied), later ones dropped.
void dropRepeatedNames(std::vector<ListedFile>& files) {
    std::vector<std::uint32_t> order(files.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return files[a].name < files[b].name; });
    std::vector<bool> repeated(files.size(), false);
    for (std::size_t i = 1; i < order.size(); ++i) {
        repeated[order[i]] = files[order[i]].name == files[order[i - 1]].name;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!repeated[i]) {
            if (kept != i) {
                files[kept] = std::move(files[i]);  // never onto itself: that would empty it
            }
            ++kept;
        }
    }
    files.resize(kept);
}

void refuseWhole(ListedFiles& listed, CheckReport& report) {
    listed.overEntryLimit = true;
    listed.files.clear();
    listed.files.shrink_to_fit();
    report.problem("update.dat", "lists more than " + unsignedDecimalText(kMaxManifestEntries) +
                                     " entries (lines that are not empty), the most an updater takes: every "
                                     "updater logs \"" + manifestOverEntryLimitText() + "\" and updates nothing");
}

}  // namespace

ListedFiles readListedFiles(const std::string& path, CheckReport& whole) {
    ListedFiles listed;
    LineRows report(whole);
    ManifestReader reader(path);
    std::string line;
    for (std::size_t number = 1;; ++number) {
        const ManifestReader::Result result = reader.readLine(line);
        if (result == ManifestReader::Result::End || result == ManifestReader::Result::ReadError) {
            break;
        }
        // Counted as the updater counts them, before anything else is
        // asked of a line: every line that is not empty, even a skipped one.
        if (!line.empty() && ++listed.entries > kMaxManifestEntries) {
            refuseWhole(listed, whole);
            break;
        }
        const std::string where = "update.dat line " + std::to_string(number);
        if (result == ManifestReader::Result::LineTooLong) {
            report.problem(where, "longer than " + unsignedDecimalText(ManifestReader::kMaxLineLength) +
                                      " bytes, the longest line an updater reads: it skips it");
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
        ListedFile file;
        if (readEntry(fields, where, file, report)) {
            listed.files.push_back(std::move(file));
        }
    }
    dropRepeatedNames(listed.files);
    return listed;
}

}  // namespace pack
