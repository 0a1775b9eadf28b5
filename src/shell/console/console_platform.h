#pragma once
// The console stand-in for the progress dialog: a status line and a bar on
// stderr, redrawn in place on a terminal, plain lines otherwise.

// Call on the main thread before any other thread starts. Blocks SIGINT,
// SIGTERM and the internal end signal in every thread to come, so that
// waitForDialogEnd() can take them.
void initConsoleDisplay();

// Returns once the pass has ended the "dialog", or the user has interrupted
// it (Ctrl+C, SIGTERM). Leaves the terminal line clean.
void waitForDialogEnd();
