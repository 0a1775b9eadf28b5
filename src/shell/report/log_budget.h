#pragma once
// How much one run may write to the log: entries are taken while they fit
// the cap, every later one is counted instead, and one closing line tells
// how many were left out, so a broken release cannot fill the disk with
// log lines however many problems it has.
//
//   entry size ─► take (fits: written) or leave out (counted)
//   end of the run ─► leftOutText ─► one line, written past the cap

#include <cstddef>
#include <cstdint>
#include <string>

class LogBudget {
public:
    explicit LogBudget(std::uint64_t cap) : cap_(cap) {}

    // True when an entry of this many bytes still fits; otherwise it is
    // counted as left out.
    bool take(std::size_t bytes);

    std::uint64_t leftOut() const { return leftOut_; }

    // "N log lines left out: this run's log reached its cap of C bytes"
    // ("1 log line" for one); empty when none was. Counting starts again.
    std::string takeLeftOutText();

private:
    std::uint64_t cap_;
    std::uint64_t written_ = 0;
    std::uint64_t leftOut_ = 0;
};
