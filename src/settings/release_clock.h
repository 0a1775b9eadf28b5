#pragma once
// The clock a keyed updater judges a release statement's expiry by: seconds
// since 1970, UTC. Defined by the program (release_clock.cpp), not by the
// core library, so a test build can set the time.

#include <cstdint>

std::int64_t releaseClockNow();
