#pragma once
// A manifest name to the URL it is fetched from:
//
//   site URL + name ─► each path segment percent-encoded ─► file URL

#include <string>

// The download URL of a manifest name: siteUrl followed by the name with
// each path segment percent-encoded ('\' becomes '/'), so a name can only
// address a file below the update directory. Plain names stay unchanged.
std::string buildFileUrl(const std::string& siteUrl, const std::string& name);
