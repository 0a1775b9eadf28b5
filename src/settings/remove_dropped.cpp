// QUORVEL_REMOVE_DROPPED, or by default whether a public key is built in
// ─► whether the pass removes dropped files.
#include "settings/remove_dropped.h"

#include "settings/public_key.h"

// QUORVEL_REMOVE_DROPPED: 1 on, 0 off, -1 on exactly when the build
// carries a public key (where the manifest is the publisher's word).
#ifndef QUORVEL_REMOVE_DROPPED
#define QUORVEL_REMOVE_DROPPED -1
#endif

bool builtInRemovesDropped() {
    if (QUORVEL_REMOVE_DROPPED < 0) {
        return manifestSignatureRequired();
    }
    return QUORVEL_REMOVE_DROPPED != 0;
}
