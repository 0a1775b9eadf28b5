// Build settings (QUORVEL_PUBLIC_KEY, QUORVEL_NEXT_PUBLIC_KEY, or a header
// of them) ─► the keys as hex strings ─► whether a statement is required.
#include "settings/public_key.h"

// QUORVEL_PUBLIC_KEY_HEADER, when given, names a header defining
// QUORVEL_PUBLIC_KEY and possibly QUORVEL_NEXT_PUBLIC_KEY (keys made at
// build time); otherwise the build settings are passed as definitions.
#ifdef QUORVEL_PUBLIC_KEY_HEADER
#include QUORVEL_PUBLIC_KEY_HEADER
#endif

#ifndef QUORVEL_PUBLIC_KEY
#define QUORVEL_PUBLIC_KEY ""
#endif

const char* builtInPublicKey() {
    return QUORVEL_PUBLIC_KEY;
}

#ifndef QUORVEL_NEXT_PUBLIC_KEY
#define QUORVEL_NEXT_PUBLIC_KEY ""
#endif

const char* builtInNextPublicKey() {
    return QUORVEL_NEXT_PUBLIC_KEY;
}

// Here rather than in the core library, so a program that links the core
// without a key of its own (the publisher tool) needs none.
bool manifestSignatureRequired() {
    return builtInPublicKey()[0] != '\0';
}
