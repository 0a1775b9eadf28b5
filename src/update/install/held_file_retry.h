#pragma once
// A replace, rename or delete in the game folder or .quorvel/ that another
// program's handle blocks for a moment (a virus scanner, an indexer, a
// backup reading the file) is tried again with a short backoff before it
// counts as blocked:
//
//   attempt ─► held? ─► log once per file ─► wait 50 ms, 100, 200, ... ─► attempt
//     until done, failed otherwise, or about 2 s in all have passed

#include <chrono>
#include <functional>
#include <string>

enum class FileAttempt {
    Done,
    // Blocked by another handle (sharing, lock, access while open): may pass.
    Held,
    Failed,
};

inline constexpr std::chrono::milliseconds kHeldFileBudget{2000};

// Runs attempt until it is not Held or the budget is spent; the last
// outcome. The first wait is logged as "File in use, retrying: NAME", once
// per name in the process.
FileAttempt retryWhileHeld(const std::string& name, const std::function<FileAttempt()>& attempt,
                           std::chrono::milliseconds budget = kHeldFileBudget);
