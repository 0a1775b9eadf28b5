#include "update/update_state.h"

UpdateState& updateState() {
    // Never deleted: workers may still use it while the process exits.
    static UpdateState* const state = new UpdateState();
    return *state;
}
