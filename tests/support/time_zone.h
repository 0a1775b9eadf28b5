#pragma once

// Makes the process's local time UTC, so date formatting is predictable.
void useUtcAsLocalTime();
