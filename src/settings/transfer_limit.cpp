// The build-time stream limit (QUORVEL_MAX_TRANSFERS) handed to the pass.
#include "settings/transfer_limit.h"

#ifndef QUORVEL_MAX_TRANSFERS
#define QUORVEL_MAX_TRANSFERS 64
#endif

int builtInMaxTransfers() {
    return QUORVEL_MAX_TRANSFERS;
}
