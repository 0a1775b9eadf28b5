#include "settings/transfer_limit.h"

#ifndef QUORVEL_MAX_TRANSFERS
#define QUORVEL_MAX_TRANSFERS 8
#endif

int builtInMaxTransfers() {
    return QUORVEL_MAX_TRANSFERS;
}
