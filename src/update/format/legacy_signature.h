#pragma once
// The legacy detached signature update.dat.sig: an Ed25519 signature over
// the manifest's bytes. Keyed updaters check the release statement
// (release_statement.h) instead; the publisher still writes update.dat.sig
// for updaters shipped before it, and its tests check it with this.

#include <string>

// Verifies signatureFile against manifestFile with a given public key
// (32 bytes as 64 hex digits).
bool isManifestSignatureValidFor(const std::string& manifestFile, const std::string& signatureFile,
                                 const std::string& publicKeyHex);
