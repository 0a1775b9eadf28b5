#pragma once
// The progress dialog's messages, handled on the main thread while the
// update worker, started from it, runs the pass and reports through the
// dialog's window.

#include <windows.h>

// Dialog procedure of the progress dialog (resource 1).
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
