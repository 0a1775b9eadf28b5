#pragma once
// What the fuzz targets share: a failed promise aborts, so libFuzzer keeps
// the input; scratch files go to a memory-backed folder where there is one:
// on ext4 a file truncated and written again is pushed to disk as it
// closes, some 1 ms a time, against microseconds in memory; the one check
// of an index's size against the manifest line that lists the file.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "format/manifest.h"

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

// A size an index reader accepted is one a manifest line can list, and only
// the line listing it in full agrees with it: one listing the low 32 bits
// alone agrees only below 4 GiB, never with a size 4 GiB or more over them.
inline void requireSizeHeldToListing(const std::string& name, std::uint64_t size) {
    require(size <= kMaxStatedSize, "an index size past what a manifest can list");
    const std::string low = listedLengthText(size);
    require(listsUnpackedSize({name, "0", low, "0", "", "0", std::to_string(size)}, size),
            "the size listed in full is not taken");
    require(listsUnpackedSize({name, "0", low, "0"}, size) == (size < (std::uint64_t{1} << 32)),
            "a size of 4 GiB or more taken for its low 32 bits");
    require(!listsUnpackedSize({name, "0", low, "0", "", "0", std::to_string(size + 1)}, size),
            "another size in full taken");
}
