#pragma once
// What a deployment check found, one row per finding, printed as a table:
// problems (the exit status says so) before warnings, each in the order
// found, the file concerned and why.

#include <cstdio>
#include <string>
#include <vector>

namespace pack {

enum class Severity { Problem, Warning };

struct Finding {
    Severity severity = Severity::Problem;
    std::string subject;  // a file, or what was checked ("ranges")
    std::string why;
};

class CheckReport {
public:
    void problem(std::string subject, std::string why);
    void warning(std::string subject, std::string why);

    std::size_t problems() const { return problems_; }
    std::size_t warnings() const { return findings_.size() - problems_; }
    const std::vector<Finding>& findings() const { return findings_; }

    // The table, then one line of totals ("checked" says what was looked at).
    void print(FILE* out, const std::string& checked) const;

private:
    std::vector<Finding> findings_;
    std::size_t problems_ = 0;
};

}  // namespace pack
