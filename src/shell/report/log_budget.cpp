// Entry sizes in, taken or counted out; the count as one line at the end.
// See log_budget.h.
#include "report/log_budget.h"

bool LogBudget::take(std::size_t bytes) {
    if (leftOut_ == 0 && bytes <= cap_ - written_) {
        written_ += bytes;
        return true;
    }
    // Once one entry is left out, later ones are too, so the log never
    // reads as if nothing was missing between them.
    ++leftOut_;
    return false;
}

std::string LogBudget::takeLeftOutText() {
    if (leftOut_ == 0) {
        return {};
    }
    const std::string text = std::to_string(leftOut_) + (leftOut_ == 1 ? " log line" : " log lines") +
                             " left out: this run's log reached its cap of " + std::to_string(cap_) + " bytes";
    leftOut_ = 0;
    written_ = cap_;  // nothing more fits after the cap was reached
    return text;
}
