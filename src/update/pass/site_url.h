#pragma once
// Where the update directory is: the built-in address, or
// QUORVEL_SITE_URL when set and acceptable (an unacceptable one logged):
//
//   environment ─► screened (transfer/site_address.h) ─► the base URL
//   every file of the pass is fetched below

#include <string>

#include "transfer/site_address.h"  // isAcceptableSiteUrl

// The built-in base URL of the update directory.
std::string defaultSiteUrl();

// The base URL for this run: QUORVEL_SITE_URL when set and acceptable, else
// the built-in default (an unacceptable override is logged).
std::string configuredSiteUrl();
