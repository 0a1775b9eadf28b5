#pragma once
// The ways a tamperer might spoil a signed update directory, and what the
// signed updater must then do: one table for the console updater
// (refused_update_test.cpp) and the Windows one under Wine
// (tests/windows/signed_update_test.cpp).

#include <filesystem>
#include <string>
#include <vector>

#include "signed_update.h"

// A signed update directory being spoiled.
struct SpoiledSite {
    std::filesystem::path root;  // the served update directory
    std::string manifest;        // update.dat as signed
    std::string target;          // the entry the per-entry cases spoil
    std::string targetBytes;     // its unpacked bytes as released
    std::string secretKey;       // the key file the directory was signed with
};

struct RefusalCase {
    const char* name;
    // Spoils the directory; may add to the expected log what depends on
    // the bytes made.
    void (*spoil)(const SpoiledSite& site, std::vector<std::string>& log);
    // Patterns ('*': any run) of the whole log, in order; SITE stands for
    // the site URL, TARGET for the spoiled entry.
    std::vector<std::string> log;
    // True: the whole manifest is refused. False: only the target is.
    bool wholeManifest;
    // The target's packed file is fetched (and refused after).
    bool targetFetched;
};

extern const std::vector<RefusalCase> kRefusalCases;

void PrintTo(const RefusalCase& refusal, std::ostream* out);

// A log pattern of the table with SITE and TARGET filled in.
std::string expandPattern(std::string pattern, const std::string& siteUrl, const std::string& target);

// Every path requested for a case, sorted, when release was packed.
std::vector<std::string> expectedRequests(const RefusalCase& refusal, const FileTree& release,
                                          const std::string& target);
