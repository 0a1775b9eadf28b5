// QUORVEL_SITE_URL (or the built-in address) in, the checked base URL of
// the update directory out. See site_url.h.
#include "pass/site_url.h"

#include <cstdlib>

#include "base/log_text.h"
#include "report/dated_log.h"

#ifndef QUORVEL_DEFAULT_SITE_URL
#define QUORVEL_DEFAULT_SITE_URL "https://updates.quorvel.example/updates/"
#endif

std::string defaultSiteUrl() {
    return QUORVEL_DEFAULT_SITE_URL;
}

std::string configuredSiteUrl() {
    const char* override = std::getenv("QUORVEL_SITE_URL");
    if (override == nullptr || *override == '\0') {
        return defaultSiteUrl();
    }
    if (!isAcceptableSiteUrl(override)) {
        appendLog(std::string("Invalid QUORVEL_SITE_URL, using the built-in update address: ") +
                  loggedText(override));
        return defaultSiteUrl();
    }
    return override;
}
