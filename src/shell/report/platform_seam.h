#pragma once
// The only way the update logic reaches the user interface and the thread
// runtime. The console front end and the Win32 front end each provide one
// implementation of these functions; the core library itself provides none.

#include <string>

// Replaces the status line (control 2 of the progress dialog). Any thread.
void setStatusText(std::string text);

// Moves the progress bar (control 1) to percent, range 0..100. Any thread.
void setProgressPercent(int percent);

// Where a pass of many concurrent transfers stands.
struct PassCounts {
    int filesDone = 0;
    int filesTotal = 0;
    unsigned long long bytesDone = 0;
    unsigned long long bytesTotal = 0;
    double bytesPerSecond = 0.0;
    double secondsLeft = 0.0;
};

// For a front end that shows more than the bar (the console's progress
// line: files, bytes, rate, time left); the dialog shows the bar alone.
// Any thread.
void showPassCounts(const PassCounts& counts);

// Ends the progress dialog; the entry point then launches the client.
void endProgressDialog();

// Shows text with the given caption and an OK button only, and returns once
// the user has dismissed it.
void showMessage(const std::string& text, const std::string& caption);

// Starts procedure on a new detached thread. False when no thread could be
// started; the procedure then never runs.
bool startThread(void (*procedure)());
