#pragma once

#include <windows.h>

// Dialog procedure of the progress dialog (resource 1).
INT_PTR CALLBACK progressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
