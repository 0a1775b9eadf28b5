// QUORVEL_SITE_URL (or the built-in list) in, the checked base URLs of the
// update directory's mirrors out. See site_url.h.
#include "pass/site_url.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "base/log_text.h"
#include "base/small_file.h"
#include "format/mirror_file.h"
#include "format/working_files.h"
#include "report/dated_log.h"

#ifndef QUORVEL_DEFAULT_SITE_URL
#define QUORVEL_DEFAULT_SITE_URL "https://updates.quorvel.example/updates/"
#endif

std::string defaultSiteUrl() {
    return QUORVEL_DEFAULT_SITE_URL;
}

// Each word is screened before the cap and duplicate checks, so an unacceptable word still reaches
// refused after eight are kept, while acceptable repeats and words past the eighth are dropped
// silently. For example, with "a a bad", where a is acceptable and bad is not, urls is {a} and
// refused is {bad}.
std::vector<std::string> acceptableSiteUrls(const std::string& list, std::vector<std::string>* refused) {
    std::vector<std::string> urls;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t start = list.find_first_not_of(" \t\n", at);
        if (start == std::string::npos) {
            break;
        }
        // For the last word find_first_of gives npos; clamping it to the size keeps the substr
        // length right and lets the loop end.
        const std::size_t end = std::min(list.find_first_of(" \t\n", start), list.size());
        at = end;
        const std::string word = list.substr(start, end - start);
        if (!isAcceptableSiteUrl(word)) {
            if (refused != nullptr) {
                refused->push_back(word);
            }
        } else if (urls.size() < kMaxMirrors && std::find(urls.begin(), urls.end(), word) == urls.end()) {
            urls.push_back(word);
        }
    }
    return urls;
}

std::vector<std::string> configuredSiteUrls() {
    const char* override = std::getenv("QUORVEL_SITE_URL");
    // An empty variable is treated as unset, so the built-in list is used without a log line.
    if (override != nullptr && *override != '\0') {
        std::vector<std::string> refused;
        std::vector<std::string> urls = acceptableSiteUrls(override, &refused);
        // Refused words are logged one by one only when some acceptable mirror remains; when none
        // does, one line logs the whole value and the built-in list takes over.
        if (!urls.empty()) {
            for (const std::string& word : refused) {
                appendLog("Invalid mirror in QUORVEL_SITE_URL left out: " + loggedText(word));
            }
            return urls;
        }
        appendLog(std::string("Invalid QUORVEL_SITE_URL, using the built-in update address: ") +
                  loggedText(override));
    }
    return acceptableSiteUrls(defaultSiteUrl());
}

std::vector<std::string> passSiteUrls() {
    std::vector<std::string> urls = configuredSiteUrls();
    std::string kept;
    // Kept mirrors come after the configured ones, so configured preference wins; they pass the
    // same screening, duplicate check and cap. An unreadable file leaves only the configured list.
    if (readSmallFile(workingFiles::kKeptMirrors, kMaxMirrorListSize, kept)) {
        for (const std::string& url : acceptableSiteUrls(kept)) {
            if (urls.size() < kMaxMirrors && std::find(urls.begin(), urls.end(), url) == urls.end()) {
                urls.push_back(url);
            }
        }
    }
    return urls;
}

bool keepDirectoryMirrors(const std::vector<std::string>& urls) {
    const std::string text = mirrorListText(urls);
    std::string error;
    // The error text is dropped; the caller sees only whether the write succeeded.
    return writeSmallFile(workingFiles::kKeptMirrors,
                          std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), error);
}

std::string configuredSiteUrl() {
    const std::vector<std::string> urls = configuredSiteUrls();
    // Empty when no configured or built-in word is acceptable.
    return urls.empty() ? std::string() : urls.front();
}
