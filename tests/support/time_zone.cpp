/*
 * Switches local time to UTC by setting TZ and reloading it with tzset.
 */
#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

void useUtcAsLocalTime() {
#ifdef _WIN32
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
}
