#pragma once
// Signed manifests: the release statement (release_statement.h) holds an
// Ed25519 signature over the SHA-256 of update.dat and the release's number
// and expiry, made with the publisher's secret key. A build that carries the
// publisher's public key installs only what a verified manifest lists, and
// only files whose inflated bytes have the SHA-256 it names.

#include <string>

// The publisher's public key this program was built with, as hex; empty
// when it was built without one. Defined by the program (public_key.cpp),
// not by the core library, so a test build can carry a key of its own.
const char* builtInPublicKey();

// A second accepted key (the QUORVEL_NEXT_PUBLIC_KEY setting), so a
// publisher can move to a new key with no gap; empty when there is none.
const char* builtInNextPublicKey();

// True when this build carries a public key (the QUORVEL_PUBLIC_KEY setting).
bool manifestSignatureRequired();

// Verifies the legacy signatureFile (update.dat.sig) against manifestFile
// with a given public key (32 bytes as 64 hex digits). Keyed updaters now
// check update.release instead; the publisher still writes update.dat.sig
// for updaters shipped before it, and its tests check it with this.
bool isManifestSignatureValidFor(const std::string& manifestFile, const std::string& signatureFile,
                                 const std::string& publicKeyHex);

// True for exactly 64 lowercase hex digits, the form of the fifth field.
bool isSha256Field(const std::string& field);
