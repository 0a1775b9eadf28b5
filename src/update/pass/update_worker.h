#pragma once

#include <string>

// The update pass, run on its own thread: fetches the manifest, brings every
// listed file up to date and ends the progress dialog.
void updateWorker();
