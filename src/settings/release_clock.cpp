// std::time ─► seconds since 1970; in a test build QUORVEL_TEST_NOW from
// the environment comes first.
#include "settings/release_clock.h"

#include <ctime>

// Only a test build (QUORVEL_TEST_CLOCK) reads the time from the
// environment; a shipped program has no such hook.
#ifdef QUORVEL_TEST_CLOCK
#include <charconv>
#include <cstdlib>
#include <cstring>
#endif

std::int64_t releaseClockNow() {
#ifdef QUORVEL_TEST_CLOCK
    if (const char* text = std::getenv("QUORVEL_TEST_NOW")) {
        std::int64_t now = 0;
        const char* end = text + std::strlen(text);
        if (std::from_chars(text, end, now).ptr == end) {
            return now;
        }
    }
#endif
    return static_cast<std::int64_t>(std::time(nullptr));
}
