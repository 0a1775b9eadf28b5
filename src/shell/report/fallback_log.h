#pragma once
// Where the dated log goes when the game folder cannot hold it: the user's
// temporary folder, the file named "quorvel-updater-" + the log's own name.
//
//   appendLog ─► game folder's dated log ─(cannot open, fallback allowed)─► here

#include <cstdio>
#include <string>

// Opens the fallback file for fileName ("2026-Dec-15.log") to append;
// null when that fails too.
std::FILE* openFallbackLog(const std::string& fileName);
