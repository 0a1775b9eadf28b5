#pragma once
// Process-wide state shared by the entry point and the update worker.

#include <string>

struct UpdateState {
    void* dialogWindow = nullptr;    // HWND of the progress dialog, once it exists
    void* instanceHandle = nullptr;  // HINSTANCE given to WinMain
};

// The one instance. It is created on first use (the entry points touch it
// before starting any thread) and deliberately never destroyed, so a worker
// still running while the process exits never reads freed memory.
UpdateState& updateState();
