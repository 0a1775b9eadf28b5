// Stands in for the game client: records that it was started, and when.
#include <windows.h>

#include <cstdio>

int main() {
    FILE* marker = std::fopen("vask_started.txt", "ab");
    if (marker != nullptr) {
        std::fprintf(marker, "started %lu\n", static_cast<unsigned long>(GetTickCount()));
        std::fclose(marker);
    }
    return 0;
}
