#pragma once
// What the fuzz targets share: a failed promise aborts, so libFuzzer keeps
// the input; scratch files go to a memory-backed folder where there is one:
// on ext4 a file truncated and written again is pushed to disk as it
// closes, some 1 ms a time, against microseconds in memory.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// A path of this process's own under /dev/shm (else /tmp).
inline std::string scratchPath(const char* what) {
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/quorvel-fuzz." + std::to_string(getpid()) + "." + what;
}
