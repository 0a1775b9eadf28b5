#pragma once
// The progress dialog's window, once it exists: set by the dialog's own
// procedure, read by the platform seam's calls from the worker thread.

#include <windows.h>

void rememberDialogWindow(HWND window);

// Null before the dialog exists; calls with it then do nothing.
HWND dialogWindow();
