#pragma once
// Signed manifests: update.dat.sig holds an Ed25519 signature over the exact
// bytes of update.dat, made with the publisher's secret key. A build that
// carries the publisher's public key installs only what a verified manifest
// lists, and only files whose inflated bytes have the SHA-256 it names.

#include <string>

// The publisher's public key this program was built with, as hex; empty
// when it was built without one. Defined by the program (public_key.cpp),
// not by the core library, so a test build can carry a key of its own.
const char* builtInPublicKey();

// True when this build carries a public key (the QUORVEL_PUBLIC_KEY setting).
bool manifestSignatureRequired();

// Verifies signatureFile against manifestFile with the built-in public key.
bool isManifestSignatureValid(const std::string& manifestFile, const std::string& signatureFile);

// The same with a given public key (32 bytes as 64 hex digits): for tests
// and the publisher tool.
bool isManifestSignatureValidFor(const std::string& manifestFile, const std::string& signatureFile,
                                 const std::string& publicKeyHex);

// True for exactly 64 lowercase hex digits, the form of the fifth field.
bool isSha256Field(const std::string& field);
