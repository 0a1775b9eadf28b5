// QUORVEL_MAX_TRANSFERS (8 unless the build says) ─► the transfer engine's
// limit of transfers at once.
#include "settings/transfer_limit.h"

#ifndef QUORVEL_MAX_TRANSFERS
#define QUORVEL_MAX_TRANSFERS 8
#endif

int builtInMaxTransfers() {
    return QUORVEL_MAX_TRANSFERS;
}
