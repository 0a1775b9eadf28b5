#pragma once

#include <string>

// The update pass, run on its own thread: fetches the manifest, brings every
// listed file up to date and ends the progress dialog.
void updateWorker();

// Decimal text of a file's length (its low 32 bits, signed), or "-1" when
// the file does not open.
std::string measureFileSize(const std::string& name);
