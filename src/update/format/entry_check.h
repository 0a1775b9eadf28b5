#pragma once
// Whether a local file already holds what an entry lists:
//
//   file ─► length and CRC-32 (read in pieces) ─► entry verdict ─► current or not

#include <string>

#include "format/entry_verdict.h"
#include "format/manifest.h"

// True when the file named by field 1 exists and has the length of field 3
// and the CRC-32 of field 4; false when it must be fetched.
bool isEntryCurrent(const ManifestFields& entry);

// The same test for any local file against an entry's fields 3 and 4.
bool fileMatchesEntry(const std::string& path, const ManifestFields& entry);

// The same test against values already read (the SHA-256 is not compared).
bool fileMatchesListing(const std::string& path, const ListedValues& listed);
