#pragma once
// The dated log: one file per local day in the working directory, named
// like 2021-Mar-07.log, each entry CR LF + "2021-Mar-07.14.05.09 - " + message.
// One run writes at most kRunLogCap bytes of entries (log_budget.h).

#include <cstdint>
#include <ctime>
#include <string>

// The most one run writes to the log (its entries' bytes); entries past it
// are counted, not written, until endRunLog tells how many.
inline constexpr std::uint64_t kRunLogCap = 1024 * 1024;

void appendLog(std::string message);

// At the end of a run: one line saying how many entries the cap left out,
// when any was.
void endRunLog();

// The same, with the clock reading given: lets tests cross midnight.
void appendLogAt(const std::string& message, std::time_t when);

// The file name and the entry bytes appendLogAt uses for a given moment.
std::string logFileNameAt(std::time_t when);
std::string logEntryAt(const std::string& message, std::time_t when);

// From now on an entry the game folder's log cannot take goes to the
// fallback log in the user's temporary folder (fallback_log.h). For a game
// folder the player may not write, where the log would otherwise be lost.
void allowFallbackLog();

// Called with every message logged, after it is written (or dropped because
// the log could not be opened). The console front end echoes problems with
// it. Set once at start-up, before any thread runs.
using LogObserver = void (*)(const std::string& message);
void setLogObserver(LogObserver observer);
