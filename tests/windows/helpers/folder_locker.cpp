// Holds a game folder's lock as a running updater holds it (LockFileEx on
// the first byte of .quorvel\lock) until the file named by the argument
// appears.
//   folder_locker RELEASE_MARKER
// Prints "locked" once the lock is held.

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    CreateDirectoryA(".quorvel", nullptr);
    HANDLE file = CreateFileA(".quorvel\\lock", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        std::printf("cannot lock: %lu\n", GetLastError());
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    for (int i = 0; i < 1200 && GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100);
    }
    CloseHandle(file);
    return 0;
}
