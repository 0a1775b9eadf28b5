#pragma once

#include <string>

#include "transfer/site_address.h"  // isAcceptableSiteUrl

// The built-in base URL of the update directory.
std::string defaultSiteUrl();

// The base URL for this run: QUORVEL_SITE_URL when set and acceptable, else
// the built-in default (an unacceptable override is logged).
std::string configuredSiteUrl();
