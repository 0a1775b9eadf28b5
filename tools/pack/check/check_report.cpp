// Findings ─► sorted by severity (stable) ─► a padded table and a total.
#include "check/check_report.h"

#include <algorithm>

namespace pack {

namespace {

// Longer subjects get a line of their own rather than a wider table.
constexpr std::size_t kWidestSubject = 40;

}  // namespace

void CheckReport::problem(std::string subject, std::string why) {
    findings_.push_back({Severity::Problem, std::move(subject), std::move(why)});
    // Only problems are counted here.
    ++problems_;
}

void CheckReport::warning(std::string subject, std::string why) {
    findings_.push_back({Severity::Warning, std::move(subject), std::move(why)});
}

void CheckReport::print(FILE* out, const std::string& checked) const {
    std::vector<Finding> rows = findings_;
    // The comparator orders only problems before warnings; stable_sort keeps the order of addition
    // within each severity.
    std::stable_sort(rows.begin(), rows.end(), [](const Finding& a, const Finding& b) {
        return a.severity == Severity::Problem && b.severity == Severity::Warning;
    });
    // Starts at the width of the "FILE" heading; subjects longer than kWidestSubject never widen
    // the column.
    std::size_t width = 4;  // "FILE"
    for (const Finding& row : rows) {
        if (row.subject.size() <= kWidestSubject) {
            width = std::max(width, row.subject.size());
        }
    }
    // The heading is printed only when there are rows, while the total line below always prints.
    if (!rows.empty()) {
        std::fprintf(out, "%-8s %-*s  %s\n", "RESULT", static_cast<int>(width), "FILE", "WHY");
    }
    for (const Finding& row : rows) {
        const char* severity = row.severity == Severity::Problem ? "problem" : "warning";
        // With a width of 12, a 50-character subject is printed alone after its severity, and its
        // reason follows on the next line, indented past both columns.
        if (row.subject.size() > width) {
            std::fprintf(out, "%-8s %s\n%-8s %-*s  %s\n", severity, row.subject.c_str(), "",
                         static_cast<int>(width), "", row.why.c_str());
        } else {
            std::fprintf(out, "%-8s %-*s  %s\n", severity, static_cast<int>(width),
                         row.subject.c_str(), row.why.c_str());
        }
    }
    const std::size_t problemCount = problems();
    const std::size_t warningCount = warnings();
    std::fprintf(out, "%s: %zu %s, %zu %s\n", checked.c_str(), problemCount,
                 problemCount == 1 ? "problem" : "problems", warningCount,
                 warningCount == 1 ? "warning" : "warnings");
    // Flushed so the report is out before anything written later to another stream.
    std::fflush(out);
}

}  // namespace pack
