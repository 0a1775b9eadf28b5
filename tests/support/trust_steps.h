#pragma once
// The steps of the journal's trust tests, driven in-process in the working
// directory: a verified file staged for the install batch, the manifest
// entry that lists it, a byte flipped in place (length kept), and when the
// journal says its record was last read.

#include <cstdint>
#include <string>

#include "format/manifest.h"
#include "install/install_batch.h"

// name's entry: packed size (any), length, CRC-32 and, withSha, SHA-256.
ManifestFields entryFor(const std::string& name, const std::string& bytes, bool withSha);

// bytes staged in .quorvel (made if missing) as verified for name; their
// SHA-256 marked as checked when withSha.
VerifiedFile stagedFile(const std::string& name, const std::string& bytes, bool withSha);

// One byte in the middle changed, written in place: the length stays.
void flipOneByteInPlace(const std::string& path);

// The "checked at" of name's record in .quorvel/journal; -1 when none.
std::int64_t checkedAtOf(const std::string& name);
