#pragma once
// The publisher's public keys this program trusts for signed updates.
// Defined by the program (public_key.cpp), not by the libraries, so a test
// build can carry a key of its own and the publisher tool needs none.

// The publisher's public key this program was built with, as hex; empty
// when it was built without one.
const char* builtInPublicKey();

// A second accepted key (the QUORVEL_NEXT_PUBLIC_KEY setting), so a
// publisher can move to a new key with no gap; empty when there is none.
const char* builtInNextPublicKey();

// True when this build carries a public key (the QUORVEL_PUBLIC_KEY setting):
// only a verified release statement's manifest is then installed.
bool manifestSignatureRequired();
