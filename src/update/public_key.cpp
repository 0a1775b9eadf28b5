#include "update/manifest_signature.h"

// QUORVEL_PUBLIC_KEY_HEADER, when given, names a header defining
// QUORVEL_PUBLIC_KEY (a key made at build time); otherwise the build
// setting is passed as a definition.
#ifdef QUORVEL_PUBLIC_KEY_HEADER
#include QUORVEL_PUBLIC_KEY_HEADER
#endif

#ifndef QUORVEL_PUBLIC_KEY
#define QUORVEL_PUBLIC_KEY ""
#endif

const char* builtInPublicKey() {
    return QUORVEL_PUBLIC_KEY;
}
