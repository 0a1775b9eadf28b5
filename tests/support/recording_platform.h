#pragma once
// A front end for in-process tests: records what the core shows instead of
// drawing it, and runs threads for real.

#include <string>
#include <vector>

struct RecordedPlatform {
    std::vector<std::string> statusTexts;
    std::vector<int> percents;
    std::vector<std::string> messages;  // "caption: text"
    int dialogEnds = 0;
};

// A snapshot of everything recorded since the last reset.
RecordedPlatform recordedPlatform();
void resetRecordedPlatform();
