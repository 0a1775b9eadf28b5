// One setting, made by a test before the pass starts and read by the
// thread that installs.
#include "install/flush_faults.h"

#include <atomic>

namespace {

std::atomic<FlushFault> failing{FlushFault::None};

}  // namespace

void failFlushesForTests(FlushFault fault) { failing.store(fault, std::memory_order_relaxed); }

bool flushFailsForTests(FlushFault kind) { return failing.load(std::memory_order_relaxed) == kind; }
