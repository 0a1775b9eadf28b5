// bench-inflate SOURCE TARGET: inflates one zlib file with the updater's own
// engine, exactly as an update pass does.
#include <cstdio>

#include "transfer/zlib_engine.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-inflate SOURCE TARGET\n");
        return 2;
    }
    static ZlibEngine engine;
    const int result = engine.inflateFile(argv[1], argv[2]);
    if (result != 0) {
        std::fprintf(stderr, "bench-inflate: zlib result %d\n", result);
        return 1;
    }
    return 0;
}
