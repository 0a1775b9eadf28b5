#pragma once
// Where the update directories are: the built-in addresses, or
// QUORVEL_SITE_URL when set, each a mirror of the others, in order of
// preference, separated by spaces:
//
//   environment (or the built-in list) ─► words ─► each screened
//   (transfer/site_address.h; an unacceptable one logged and left out)
//   ─► the base URLs every file of the pass may be fetched below

#include <cstddef>
#include <string>
#include <vector>

#include "transfer/site_address.h"  // isAcceptableSiteUrl

// No more mirrors than this are used from one list.
inline constexpr std::size_t kMaxMirrors = 8;

// The built-in base URLs of the update directory, as one text (mirrors
// separated by spaces).
std::string defaultSiteUrl();

// The acceptable base URLs of a list (words separated by spaces, tabs or
// line ends),
// in its order, duplicates and those past kMaxMirrors left out; the
// unacceptable words go to refused (when not null).
std::vector<std::string> acceptableSiteUrls(const std::string& list, std::vector<std::string>* refused = nullptr);

// The mirrors for this run: those of QUORVEL_SITE_URL when set and any of
// them is acceptable, else the built-in ones.
std::vector<std::string> configuredSiteUrls();

// The mirrors of a pass: the configured ones, then those the update
// directory listed last (.quorvel/mirrors), up to kMaxMirrors.
std::vector<std::string> passSiteUrls();

// Keeps urls as the list the update directory gave; false when it could
// not be written.
bool keepDirectoryMirrors(const std::vector<std::string>& urls);

// The first of them: the preferred update directory.
std::string configuredSiteUrl();
